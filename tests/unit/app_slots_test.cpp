// Instance slots with real processes: each copy of the updater claims the
// lowest free slot, shows it in its title, and a twenty-first copy is refused.
// Slots are named kernel objects that other processes see and that a crashed
// copy gives back.
#include "app/updater_app.h"
#include "tests/unit/harness/updater_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kTitle[] = "YAVO TLB-7 System v1.10 Updater";

// One running copy with a pipe to its standard input and from its output.
class Copy {
 public:
  explicit Copy(const std::string& objectNamespace) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);  // no other copy may inherit them
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> variables;
    for (char** item = environ; *item; ++item)
      if (std::string(*item).rfind("TLB7_COMPAT_NAMESPACE=", 0) != 0) variables.push_back(*item);
    variables.push_back("TLB7_COMPAT_NAMESPACE=" + objectNamespace);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(UPDATER_COPY), nullptr};
    EXPECT_EQ(posix_spawn(&m_pid, UPDATER_COPY, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    m_stdout = fdopen(out[0], "r");
  }

  ~Copy() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout) fclose(m_stdout);
  }

  // The next line of output without its line end; empty at the end.
  std::string ReadLine() {
    char buffer[512];
    if (!fgets(buffer, sizeof buffer, m_stdout)) return std::string();
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // Closes the window and collects the rest of the output.
  std::vector<std::string> CloseAndWait() {
    if (m_stdin >= 0) {
      close(m_stdin);
      m_stdin = -1;
    }
    return Wait();
  }

  std::vector<std::string> Wait() {
    std::vector<std::string> lines;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) lines.push_back(line);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return lines;
  }

  void Kill() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  FILE* m_stdout = nullptr;
};

std::string Titled(int n) { return std::string("title=") + (n == 1 ? kTitle : kTitle + std::string(" (") + std::to_string(n) + ")"); }

TEST(InstanceSlots, CopiesTakeTheLowestFreeSlotAndAFreedSlotIsTakenAgain) {
  std::string space = MakeObjectNamespace();
  Copy first(space);
  ASSERT_EQ(first.ReadLine(), Titled(1));
  Copy second(space);
  ASSERT_EQ(second.ReadLine(), Titled(2));
  EXPECT_EQ(first.CloseAndWait(), (std::vector<std::string>{"exit=0"}));
  Copy third(space);
  EXPECT_EQ(third.ReadLine(), Titled(1));
  // A killed copy gives its slot back too.
  second.Kill();
  Copy fourth(space);
  EXPECT_EQ(fourth.ReadLine(), Titled(2));
}

TEST(InstanceSlots, TwentyFirstCopyIsRefusedAndTheOthersRunOn) {
  std::string space = MakeObjectNamespace();
  std::vector<std::unique_ptr<Copy>> copies;
  for (int n = 1; n <= 20; ++n) {
    copies.push_back(std::make_unique<Copy>(space));
    ASSERT_EQ(copies.back()->ReadLine(), Titled(n));
  }
  Copy refused(space);
  EXPECT_EQ(refused.Wait(), (std::vector<std::string>{
                                "box=It is forbidden to launch more than 20 instance of this application.", "exit=0"}));
  EXPECT_EQ(copies[19]->CloseAndWait(), (std::vector<std::string>{"exit=0"}));
  Copy next(space);
  EXPECT_EQ(next.ReadLine(), Titled(20));
}

TEST(InstanceSlots, NameHeldByAnotherKindOfObjectIsSkipped) {
  compat::SetObjectNamespace(MakeObjectNamespace().c_str());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kTitle);  // slot 1's name, as an event
  ASSERT_NE(event, nullptr);
  HANDLE slot = nullptr;
  EXPECT_EQ(CKv3UpdatorApp::ClaimInstanceSlot(&slot), 2);
  ASSERT_NE(slot, nullptr);
  HANDLE another = nullptr;
  EXPECT_EQ(CKv3UpdatorApp::ClaimInstanceSlot(&another), 3);
  CloseHandle(another);
  CloseHandle(slot);
  CloseHandle(event);
}

}  // namespace
