// The page's heartbeat (see heard_time.h): the browser's main thread beats it
// with a timer, with every record it puts in the inbox and when a program
// thread asks; the product's clock and timed waits read it through
// compat/real_time.h.
#pragma once

namespace compat {
namespace web {

// On the browser's main thread: a beat, with the grace of the last one.
void Heartbeat();

}  // namespace web
}  // namespace compat
