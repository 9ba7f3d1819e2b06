// The real Claude Code, pinned, installed by scripts/setup into the user's cache, run offline:
// this whole binary lives in a network namespace of its own with only loopback, Claude Code talks
// to a loopback stand-in for its model API, and our installed settings run the agent hook into
// the hook server, the hub and, over a real link, the scripted phone. Headless sessions
// (claude -p) and interactive ones in a private tmux; and `claude doctor` on our settings.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LinkHarness.h"
#include "agents/ClaudeHooks.h"
#include "support/Environment.h"
#include "support/Eventually.h"
#include "support/ModelStandIn.h"
#include "support/PrivateNetwork.h"

namespace brindlet::agents::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::eventually;

constexpr std::string_view kVersion = "2.1.197";
const std::string kKey = "sk-ant-standin-0123456789abcdef";

// Set once, before any test and any thread: why the tests cannot run offline, if they cannot.
std::optional<std::string> offline = "not set up";

struct Offline : ::testing::Environment {
  void SetUp() override { offline = testsupport::enterPrivateNetwork(); }
};
[[maybe_unused]] const auto* const kOffline = ::testing::AddGlobalTestEnvironment(new Offline);

fs::path claudeProgram() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base =
      cache != nullptr && *cache != 0 ? fs::path(cache) : fs::path(home ? home : "/") / ".cache";
  return base / "brindlet" / "claude-code" / "node_modules" / ".bin" / "claude";
}

// Why Claude Code cannot run here, if it cannot: scripts/setup installs it, so its absence fails.
std::optional<std::string> unavailable() {
  const auto program = claudeProgram();
  if (!fs::exists(program)) return program.string() + " is missing (scripts/setup installs it)";
  // Asked without the user's home, which it must not touch.
  const auto version =
      testsupport::runProgram({"env", "-i", "HOME=/nonexistent", "PATH=/usr/bin:/bin",
                               "DISABLE_AUTOUPDATER=1", program.string(), "--version"})
          .output;
  if (!version.starts_with(kVersion))
    return "Claude Code " + version + " is not " + kVersion.data();
  return std::nullopt;
}

// Only a user who may not make namespaces skips; anything else that keeps the tests from running
// offline fails them.
#define SKIP_WITHOUT_CLAUDE()                                                   \
  if (offline && *offline == testsupport::kNeedsRoot) GTEST_SKIP() << *offline; \
  if (offline) FAIL() << "no private network: " << *offline;                    \
  if (const auto why = unavailable()) FAIL() << *why;                           \
  static_assert(true)

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The processes of a session (the pane's, whose leader is its shell).
std::vector<pid_t> sessionProcesses(pid_t session) {
  std::vector<pid_t> pids;
  if (session <= 0) return pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = fileText(entry.path() / "stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string state;
    pid_t parent = 0, group = 0, owner = 0;
    if (fields >> state >> parent >> group >> owner && owner == session) {
      pids.push_back(std::atoi(name.c_str()));
    }
  }
  return pids;
}

// A user's Claude Code: a home, a working folder "proj", our hooks installed into the settings
// of the home or of a config folder, and the stand-in for the model.
struct ClaudeHarness : LinkHarness {
  testsupport::ModelStandIn model;
  fs::path home = fs::path(dir.path()) / "home";
  fs::path work = fs::path(dir.path()) / "proj";
  std::optional<fs::path> configDir;
  ClaudeHooks hooks;

  explicit ClaudeHarness(std::string command, bool withConfigDir = false)
      : ClaudeHarness(
            testsupport::ModelStandIn::ToolCall{
                "Bash",
                json{{"command", std::move(command)}, {"description", "Show a word"}}.dump()},
            withConfigDir) {}
  ClaudeHarness(testsupport::ModelStandIn::ToolCall call, bool withConfigDir)
      : model(std::move(call)) {
    fs::create_directories(home);
    fs::create_directories(work);
    fs::create_directories(dir.file("tmp"));
    if (withConfigDir) configDir = fs::path(dir.path()) / "claude-config";
    // The installer as the app runs it in this home: following CLAUDE_CONFIG_DIR when set.
    hooks.script = script;
    hooks.settingsFile = testsupport::withEnvironment(
        {{"HOME", home.string()},
         {"CLAUDE_CONFIG_DIR", configDir ? configDir->string() : std::optional<std::string>()}},
        [] { return ClaudeHooks::defaultSettingsFile(); });
    hooks.install();
    // Past the first-run questions: onboarding done, the key approved, the folder trusted.
    const json state = {
        {"hasCompletedOnboarding", true},
        {"customApiKeyResponses",
         {{"approved", json::array({kKey.substr(kKey.size() - 20)})}, {"rejected", json::array()}}},
        {"projects", {{work.string(), {{"hasTrustDialogAccepted", true}}}}}};
    const fs::path stateFile = (configDir ? *configDir : home) / ".claude.json";
    fs::create_directories(stateFile.parent_path());
    std::ofstream(stateFile) << state.dump();
  }

  // The environment Claude Code runs in: nothing of the test's but these.
  std::vector<std::string> environment() const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + home.string(),
                                 "TMPDIR=" + dir.file("tmp"),
                                 "ANTHROPIC_BASE_URL=" + model.baseUrl(),
                                 "ANTHROPIC_API_KEY=" + kKey,
                                 "DISABLE_AUTOUPDATER=1",
                                 "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"};
    if (configDir) env.push_back("CLAUDE_CONFIG_DIR=" + configDir->string());
    return env;
  }

  // claude -p with the prompt, in the working folder; its output once it ended.
  std::string runHeadless(const std::string& prompt) {
    std::vector<std::string> argv{"env", "-i", "-C", work.string()};
    for (const auto& e : environment()) argv.push_back(e);
    argv.insert(argv.end(), {claudeProgram().string(), "-p", prompt});
    testsupport::ChildProcess claude(argv);
    claude.closeInput();
    EXPECT_EQ(claude.waitExit(60s), 0) << claude.output();
    return claude.output();
  }

  // Claude Code with the arguments in a private tmux, in a pane of 120 by 40, in the working
  // folder; the pane stays after it exits.
  void startInTmux(const std::vector<std::string>& arguments) {
    std::string command = "env -i TERM=\"$TERM\" TMUX=\"$TMUX\" TMUX_PANE=\"$TMUX_PANE\"";
    for (const auto& e : environment()) command += " '" + e + "'";
    command += " '" + claudeProgram().string() + "'";
    for (const auto& a : arguments) command += " '" + a + "'";
    // The server in the foreground, kept by a keeper that ends it and all it started once this
    // test has gone: a test killed by its time-out runs no destructor.
    tmuxServer = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        PROCESS_KEEPER, "env", "-u", "TMUX", "tmux", "-D", "-f", "/dev/null", "-S", socket()});
    ASSERT_TRUE(eventually([this] { return fs::exists(socket()); }, 10s)) << tmuxServer->output();
    tmuxRunning = true;
    EXPECT_EQ(tmux({"new-session", "-d", "-x", "120", "-y", "40", "-c", work.string(),
                    command + "; sleep 600"})
                  .status,
              0);
    panePid = std::atoi(tmux({"display-message", "-p", "#{pane_pid}"}).output.c_str());
  }
  testsupport::ProgramResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"env", "-u", "TMUX", "tmux", "-f", "/dev/null", "-S", socket()});
    return testsupport::runProgram(args);
  }
  std::string socket() const { return dir.file("tmux.sock"); }
  std::string screen() const { return tmux({"capture-pane", "-p", "-J"}).output; }
  // The screen with what has scrolled off its top.
  std::string screenAndHistory() const {
    return tmux({"capture-pane", "-p", "-J", "-S", "-"}).output;
  }
  std::unique_ptr<testsupport::ChildProcess> tmuxServer;
  bool tmuxRunning = false;
  pid_t panePid = 0;
  // Claude Code still writes its session files as it goes: it has gone before the folders do.
  ~ClaudeHarness() {
    if (!tmuxRunning) return;
    const auto pids = sessionProcesses(panePid);
    tmux({"kill-server"});
    if (testsupport::processesGone(pids, 5s)) return;
    for (const auto pid : pids) ::kill(pid, SIGKILL);
    testsupport::processesGone(pids, 2s);
  }

  // The boards the phone received, in order.
  std::vector<json> boards() {
    std::vector<json> all;
    phone.waitFor("\x01 (read what came)", 20ms);
    std::istringstream lines(phone.output());
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("received {")) continue;
      auto message = json::parse(line.substr(9), nullptr, false);
      if (message.is_object() && message.value("t", "") == "agentBoard") {
        all.push_back(std::move(message));
      }
    }
    return all;
  }
};

// The cards of the boards in the order the phone got them, as "title|state|detail".
std::vector<std::string> cardLooks(const std::vector<json>& boards) {
  std::vector<std::string> looks;
  for (const auto& board : boards) {
    for (const auto& card : board.value("agents", json::array())) {
      auto look =
          card.value("title", "") + "|" + card.value("state", "") + "|" + card.value("detail", "");
      if (looks.empty() || looks.back() != look) looks.push_back(std::move(look));
    }
  }
  return looks;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

TEST(Claude, HeadlessSessionsPutTheirStepsOnThePhonesBoard) {
  SKIP_WITHOUT_CLAUDE();
  for (const bool withConfigDir : {false, true}) {
    SCOPED_TRACE(withConfigDir ? "CLAUDE_CONFIG_DIR" : "home");
    ClaudeHarness h("echo brindlet-ran", withConfigDir);
    if (withConfigDir) {
      EXPECT_EQ(h.hooks.settingsFile, *h.configDir / "settings.json");
    }
    ASSERT_TRUE(h.phone.waitFor("\nconnected(Computer, USB)\n", 10s)) << h.phone.output();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.runHeadless("run it"), "Done.\n");
    // A read-only command needs no permission: it ran, and its output went back to the model.
    EXPECT_EQ(h.model.toolResults(), std::vector<std::string>{"brindlet-ran"});
    // Every step reached the phone, the end of the session too: no hook ran in the background.
    ASSERT_TRUE(eventually(
        [&h] {
          const auto boards = h.boards();
          return boards.size() > 1 && boards.back()["agents"].empty();
        },
        10s))
        << h.phone.output();
    const auto looks = cardLooks(h.boards());
    for (const auto* step :
         {"proj|idle|Ready", "proj|working|run it", "proj|working|echo brindlet-ran",
          "proj|working|Working", "proj|done|Done."}) {
      EXPECT_TRUE(contains(looks, step)) << step << " in\n" << ::testing::PrintToString(looks);
    }
    EXPECT_TRUE(h.onLoop([&h] { return h.hub->agents().empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
}

// The session's card with an open request: its id and the request's, once there is one.
std::optional<std::pair<std::string, std::string>> openRequest(ClaudeHarness& h) {
  return h.onLoop([&h] {
    std::optional<std::pair<std::string, std::string>> open;
    for (const auto& [id, card] : h.hub->agents()) {
      if (card.request) open.emplace(id, card.request->id);
    }
    return open;
  });
}

// An interactive session asks for a command that needs approval; the phone (or the terminal)
// answers, and Claude Code does what the answer says.
TEST(Claude, InteractiveSessionsDoWhatThePhoneAnswers) {
  SKIP_WITHOUT_CLAUDE();
  struct Case {
    const char* verb;                   // the phone's; else the keys typed in the terminal
    bool ran;                           // the command ran
    std::optional<std::string> result;  // the tool result the model got; none: no next request
    bool rule;                          // the rule is kept in the folder's local settings
    std::string end;                    // the card's state and detail at the end
  };
  const Case cases[] = {
      {"approve", true, "brindlet-ran", false, "done|Done."},
      {"alwaysAllow", true, "brindlet-ran", true, "done|Done."},
      {"deny", false, "Denied from Brindlet.", false, "done|Done."},
      {"stop", false, std::nullopt, false, "done|Stopped"},
      {"Enter", true, "brindlet-ran", false, "done|Done."},
      {"Escape", false, std::nullopt, false, "working|Waiting in the terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    const bool typed = std::isupper(static_cast<unsigned char>(c.verb[0]));
    ClaudeHarness h("sh -c 'echo brindlet-ran | tee ran.txt'");
    ASSERT_TRUE(h.phone.waitFor("\nconnected(Computer, USB)\n", 10s)) << h.phone.output();
    const auto started = std::chrono::steady_clock::now();
    h.startInTmux({"run it"});
    ASSERT_TRUE(eventually([&h] { return openRequest(h).has_value(); }, 30s)) << h.screen();
    const auto [session, request] = *openRequest(h);
    EXPECT_EQ(request, "r1");
    // The hook ran in a session of its own; the pane's terminal was found all the same.
    const auto tty = h.tmux({"display-message", "-p", "#{pane_tty}"}).output;
    EXPECT_EQ("/dev/" + h.onLoop([&h, s = session] { return h.hub->terminals().at(s).tty; }) + "\n",
              tty);
    // Claude Code asks in its terminal at the same time.
    ASSERT_TRUE(eventually(
        [&h] { return h.screen().find("Do you want to proceed?") != std::string::npos; }, 10s))
        << h.screen();

    const auto ranFile = h.work / "ran.txt";
    if (!typed) {
      h.phone.write(R"(send {"id":1,"t":"agentAction","agent":")" + session + R"(","verb":")" +
                    c.verb + R"(","request":")" + request + "\"}\n");
    } else {
      const auto typedAt = std::chrono::steady_clock::now();
      h.tmux({"send-keys", c.verb});
      // The session's next step, or the turn's end, ends the phone's request at once.
      if (c.ran) {
        ASSERT_TRUE(eventually([&] { return fs::exists(ranFile); }, 10s)) << h.screen();
      }
      const auto answered = c.ran ? std::chrono::steady_clock::now() : typedAt;
      EXPECT_TRUE(
          eventually([&h] { return h.onLoop([&h] { return h.hub->pendingCount(); }) == 0; }, 5s));
      EXPECT_LT(std::chrono::steady_clock::now() - answered, 2s);
      EXPECT_FALSE(openRequest(h).has_value());
    }
    if (c.result) {
      ASSERT_TRUE(eventually([&h] { return !h.model.toolResults().empty(); }, 15s)) << h.screen();
      EXPECT_NE(h.model.toolResults().front().find(*c.result), std::string::npos)
          << h.model.toolResults().front();
    }
    const auto endLook = "proj|" + c.end;
    ASSERT_TRUE(eventually([&] { return contains(cardLooks(h.boards()), endLook); }, 15s))
        << ::testing::PrintToString(cardLooks(h.boards())) << h.screen();
    if (!c.result) {
      // An interrupted turn asks the model nothing more.
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(h.model.requests().size(), 1u);
      EXPECT_TRUE(h.model.toolResults().empty());
    }
    EXPECT_EQ(fs::exists(ranFile), c.ran);
    const auto local = fileText(h.work / ".claude" / "settings.local.json");
    EXPECT_EQ(local.find("brindlet-ran") != std::string::npos, c.rule) << local;

    // Leaving the session takes its card off the board.
    h.tmux({"send-keys", "-l", "/exit"});
    h.tmux({"send-keys", "Enter"});
    EXPECT_TRUE(
        eventually([&h] { return h.onLoop([&h] { return h.hub->agents().empty(); }); }, 15s))
        << h.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);
  }
}

// A question only the user can answer is asked in the terminal, and the card says so.
TEST(Claude, AQuestionForTheUserIsAskedInTheTerminal) {
  SKIP_WITHOUT_CLAUDE();
  const json question = {{"question", "Which colour?"},
                         {"header", "Colour"},
                         {"multiSelect", false},
                         {"options", json::array({{{"label", "Red"}, {"description", "warm"}},
                                                  {{"label", "Blue"}, {"description", "cool"}}})}};
  ClaudeHarness h({"AskUserQuestion", json{{"questions", json::array({question})}}.dump()}, false);
  ASSERT_TRUE(h.phone.waitFor("\nconnected(Computer, USB)\n", 10s)) << h.phone.output();
  h.startInTmux({"ask me"});
  const std::string asking = "proj|needsYou|Asks in the terminal: Which colour?";
  ASSERT_TRUE(eventually([&] { return contains(cardLooks(h.boards()), asking); }, 30s))
      << ::testing::PrintToString(cardLooks(h.boards())) << h.screen();
  EXPECT_FALSE(openRequest(h).has_value());
  ASSERT_TRUE(
      eventually([&h] { return h.screen().find("Which colour?") != std::string::npos; }, 10s))
      << h.screen();
  h.tmux({"send-keys", "Enter"});
  ASSERT_TRUE(eventually([&h] { return !h.model.toolResults().empty(); }, 15s)) << h.screen();
  EXPECT_NE(h.model.toolResults().front().find("Red"), std::string::npos)
      << h.model.toolResults().front();
  EXPECT_TRUE(eventually([&] { return contains(cardLooks(h.boards()), "proj|done|Done."); }, 15s))
      << ::testing::PrintToString(cardLooks(h.boards()));
}

// `claude doctor` finds the installed settings valid, where the installer put them.
TEST(Claude, DoctorFindsOurSettingsValid) {
  SKIP_WITHOUT_CLAUDE();
  struct Case {
    const char* name;
    bool withConfigDir;
    bool broken;  // a timeout made a text after installing: the doctor must notice
  };
  const Case cases[] = {
      {"home", false, false},
      {"CLAUDE_CONFIG_DIR", true, false},
      {"CLAUDE_CONFIG_DIR, broken", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeHarness h("true", c.withConfigDir);
    if (c.broken) {
      auto settings = json::parse(fileText(h.hooks.settingsFile));
      settings["hooks"]["Stop"][0]["hooks"][0]["timeout"] = "ten";
      std::ofstream(h.hooks.settingsFile) << settings.dump();
    }
    h.startInTmux({"doctor"});
    ASSERT_TRUE(eventually([&h] { return h.screen().find("Updates") != std::string::npos; }, 30s))
        << h.screen();
    // The doctor's later sections can push its heading off a 40-line pane.
    const auto screen = h.screenAndHistory();
    EXPECT_NE(screen.find("Diagnostics"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Invalid settings") != std::string::npos, c.broken) << screen;
  }
}

// A file of /proc, read with open/read: a stream's read of a process that ends meanwhile throws.
std::string procFile(const fs::path& file) {
  std::string text;
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd);
  }
  return text;
}

// The live processes whose command line or environment names `folder`, but this one.
std::vector<pid_t> processesNaming(const std::string& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (pid == ::getpid() || testsupport::processGone(pid)) continue;
    if ((procFile(entry.path() / "cmdline") + procFile(entry.path() / "environ")).find(folder) !=
        std::string::npos)
      pids.push_back(pid);
  }
  return pids;
}

// A test killed half-way, as a time-out kills it, leaves neither its tmux nor its Claude Code.
TEST(Claude, AKilledTestLeavesNothingRunning) {
  SKIP_WITHOUT_CLAUDE();
  testsupport::TempDir dir;
  testsupport::ChildProcess test({"env", "TMPDIR=" + dir.path(), fs::read_symlink("/proc/self/exe"),
                                  "--gtest_filter=Claude.DoctorFindsOurSettingsValid"});
  const auto claudeRuns = [&] {
    for (const pid_t pid : processesNaming(dir.path()))
      if (procFile("/proc/" + std::to_string(pid) + "/cmdline").find("doctor") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(eventually(claudeRuns, 60s, 50ms)) << test.output();
  ::kill(test.pid(), SIGKILL);
  test.waitExit(5s);
  std::this_thread::sleep_for(5s);
  const auto left = processesNaming(dir.path());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace brindlet::agents::testing
