/*
 * Runs a program as a child with its standard output on a pipe and parses what it prints. The
 * constructor forks, Line() blocks for one line, and Reports() calls it until it returns an empty
 * string. Kill() and the destructor share pid_.
 */
#include "tests/store/PeerProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

namespace tavro::test {

std::string OwnerName(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name() + "/" + name;
}

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, so it must not grow after this.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this write end still open, the reader would never see end of file.
  close(fds[1]);
  out_ = fdopen(fds[0], "r");
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Kill();
  if (out_ != nullptr) fclose(out_);
}

std::string PeerProcess::Line() {
  char buf[4096];
  if (fgets(buf, sizeof buf, out_) == nullptr) return {};
  std::string line(buf);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::map<std::string, std::string> PeerProcess::Reports(bool& done, std::vector<std::string>* errors,
                                                        std::vector<std::string>* expired) {
  std::map<std::string, std::string> reports;
  done = false;
  // A blank line ends the loop just as end of file does.
  for (std::string line = Line(); !line.empty(); line = Line()) {
    if (line == "done") done = true;
    if (errors != nullptr && line.rfind("error ", 0) == 0) errors->push_back(line.substr(6));
    if (expired != nullptr && line.rfind("expired ", 0) == 0) expired->push_back(line.substr(8));
    char id[256], codes[64];
    // "report a-1 10" stores "10" under "a-1"; a repeated id keeps its last codes.
    if (std::sscanf(line.c_str(), "report %255s %63s", id, codes) == 2) reports[id] = codes;
  }
  return reports;
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The system may reuse a reaped id, so a second Kill() must not signal it.
  pid_ = -1;
}

}  // namespace tavro::test
