// The page's side of the program's named mutexes (compat/web/web_names.h):
// each is a Web Lock of the same name, taken only when no tab of this site
// holds it, and held until the program lets it go, ends, or the tab closes.
// Nothing here waits.
"use strict";

var tlb7Names = {
  // Answers the program writes back (web_name_locks.cpp): a lock number > 0.
  HELD_ELSEWHERE: -1,
  NO_WEB_LOCKS: -2,

  held: new Map(),  // lock number -> the function that lets it go
  next: 1,

  // Takes the lock `name` if it is free; answer(number) once held, else
  // answer(HELD_ELSEWHERE), or answer(NO_WEB_LOCKS) in a browser without them.
  claim(name, answer) {
    if (!navigator.locks) {
      answer(this.NO_WEB_LOCKS);
      return;
    }
    const number = this.next++;
    let answered = false;
    const once = (code) => {
      if (!answered) answer(code);
      answered = true;
    };
    navigator.locks
      .request(name, { ifAvailable: true }, (lock) => {
        if (!lock) {
          once(this.HELD_ELSEWHERE);
          return null;
        }
        return new Promise((letGo) => {
          this.held.set(number, letGo);
          once(number);
        });
      })
      .catch(() => once(this.HELD_ELSEWHERE));
  },

  release(number) {
    const letGo = this.held.get(number);
    if (!letGo) return;
    this.held.delete(number);
    letGo();
  },

  releaseAll() {
    for (const number of Array.from(this.held.keys())) this.release(number);
  },
};
