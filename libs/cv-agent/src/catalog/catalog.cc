/*
 * Keeps the added agents in agents.json under a data folder and turns an agent's name into the
 * command that starts it. Reads go through read_file, which tells a missing file from a bad one;
 * saves run under one lock and replace the file by a rename. launch_for tries the built-in agents
 * first, then the list, and installs a binary whose program is not there yet. The readiness
 * functions look at the same places but install nothing. tool_status at the end looks for a tool
 * on the PATH or in a checkout.
 */
#include "cv/agent/catalog/catalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "cv/agent/byte_stream.h"
#include "cv/agent/catalog/agents_file.h"
#include "cv/agent/catalog/download.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "agents.json";
// Sits in the same folder as agents.json, so the rename stays within one file system and replaces
// the file in one step.
constexpr const char* kPartName = "agents.json.part";
constexpr const char* kUvDocs = "https://docs.astral.sh/uv/getting-started/installation/";

// The mutex is not recursive: code that holds it must call save_unlocked, since save_added would
// lock it again.
std::mutex& change_lock() {
  static std::mutex m;  // "agents lock"
  return m;
}

// Missing counts as an empty list that may be saved over; Bad makes change_added refuse, so that a
// damaged list is not replaced.
enum class Read { Missing, Bad, Good };

// `agents` is filled only when the state is Good, `problem` only when it is Bad.
struct Loaded {
  Read state = Read::Missing;
  std::vector<AddedAgent> agents;
  std::string problem;
};

Loaded read_file(const fs::path& data_folder) {
  Loaded out;
  fs::path file = data_folder / kFileName;
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is gone counts as present and
  // ends up Bad, not Missing.
  if (!fs::exists(fs::symlink_status(file, ec))) return out;
  // Set ahead of the checks, so that each early return below reports Bad; only the last step makes
  // it Good.
  out.state = Read::Bad;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  if (!in || !(buf << in.rdbuf())) {
    out.problem = "it cannot be read";
    return out;
  }
  std::string text = buf.str();
  if (text.empty()) {
    out.problem = "it is empty";
    return out;
  }
  if (!is_utf8(text)) {
    out.problem = "it is not UTF-8 text";
    return out;
  }
  auto list = read_agents_file(text);
  if (!list) {
    out.problem = list.error();
    return out;
  }
  out.state = Read::Good;
  out.agents = std::move(*list);
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// A missing file and a bad one both give an empty list here; unreadable_added tells them apart.
std::vector<AddedAgent> load_added(const fs::path& data_folder) {
  return read_file(data_folder).agents;
}

namespace {

std::string system_error_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Written to "agents.json.part", flushed to the disk, then renamed over
// agents.json, so that a reader or a crash sees the old list or the new one.
Result<void, std::string> save_unlocked(const fs::path& data_folder, const std::vector<AddedAgent>& agents) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return cv::err(ec.message());
  fs::path part = data_folder / kPartName;
  // The part file has one fixed name and is cut to nothing here, so the caller must hold
  // change_lock, or two saves would write into the same file.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return cv::err(system_error_text(errno));
  std::string text = write_agents_file(agents);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return cv::err(system_error_text(e));
    }
    // write may take fewer bytes than it was given; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    // Saved first, because close may set errno itself.
    int e = errno;
    ::close(fd);
    return cv::err(system_error_text(e));
  }
  // close can still report a failed write, so it is checked before the rename, while the old list
  // is in place.
  if (::close(fd) != 0) return cv::err(system_error_text(errno));
  fs::rename(part, data_folder / kFileName, ec);
  if (ec) return cv::err(ec.message());
  return Ok{};
}

}  // namespace

// Replaces the whole list without reading the present file. To edit what is there, use
// change_added.
Result<void, std::string> save_added(const fs::path& data_folder, const std::vector<AddedAgent>& agents) {
  std::lock_guard guard(change_lock());
  return save_unlocked(data_folder, agents);
}

namespace {

std::string unreadable_text(const Loaded& loaded) {
  return fmt::format(
      "agents.json does not read ({}), so it was left as it is; repair or remove it, then try again",
      loaded.problem);
}

}  // namespace

std::optional<std::string> unreadable_added(const fs::path& data_folder) {
  Loaded loaded = read_file(data_folder);
  if (loaded.state == Read::Bad) return unreadable_text(loaded);
  return std::nullopt;
}

// Reads, changes and saves under one lock, so that two threads' changes cannot overwrite each
// other. The callback edits the list in place and returns true to have it saved; false or an error
// leaves the file alone. It must not call save_added or change_added, which would wait for the
// lock already held.
Result<void, std::string> change_added(
    const fs::path& data_folder,
    const std::function<Result<bool, std::string>(std::vector<AddedAgent>&)>& change) {
  std::lock_guard guard(change_lock());
  Loaded loaded = read_file(data_folder);
  if (loaded.state == Read::Bad) return cv::err(unreadable_text(loaded));
  CV_TRY_ASSIGN(bool changed, change(loaded.agents));
  if (!changed) return Ok{};
  return save_unlocked(data_folder, loaded.agents);
}

// The pointer leads into `agents` and is good only while that vector lives unchanged. With
// duplicate ids the first one wins.
const AddedAgent* find_added(const std::vector<AddedAgent>& agents, std::string_view id) {
  for (const AddedAgent& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

bool folder_name(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Gives one '_' for each character outside folder_name's set, not for each byte: "a/é" becomes
// "a__", though "é" takes two bytes.
std::string safe_folder_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The length comes from the UTF-8 lead byte: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte counts as one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the index
    // within it.
    if (i + len > text.size()) len = 1;
    out.push_back(len == 1 && folder_name(c) ? static_cast<char>(c) : '_');
    i += len;
  }
  // Catches "", "." and "..", which as a path part would name the folder itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos) return "_";
  return out;
}

// Each version has its own folder, such as agents/foo/1.2, or agents/foo/own without a version, so
// a version change leads to a new install.
fs::path agent_dir(const fs::path& data_folder, const AddedAgent& agent) {
  return data_folder / "agents" / safe_folder_name(agent.id) /
         safe_folder_name(agent.registry_version.value_or("own"));
}

std::optional<fs::path> binary_program(const fs::path& folder, const Binary& binary) {
  auto cmd = relative_cmd(binary.cmd);
  if (!cmd) return std::nullopt;
  return folder / *cmd;
}

// An empty optional means the launch is not a binary and needs no folder. For a binary the result
// is its install folder, not the program's path.
Result<std::optional<fs::path>, std::string> binary_command(const fs::path& data_folder,
                                                            const AddedAgent& agent) {
  const auto* b = std::get_if<Launch::BinaryLaunch>(&agent.launch.kind);
  if (!b) return std::optional<fs::path>{};
  fs::path folder = agent_dir(data_folder, agent);
  auto program = binary_program(folder, b->binary);
  if (!program) return cv::err(bad_cmd_text(agent.name, b->binary.cmd));
  if (!is_file(*program)) CV_TRY(install_binary(folder, b->binary, agent.name));
  // Checked after the install, when the program is on disk, and also for one that was there
  // before.
  if (!lies_inside(folder, *program)) return cv::err(bad_cmd_text(agent.name, b->binary.cmd));
  return std::optional<fs::path>(folder);
}

// `name` is matched against the ids of added agents, and a built-in agent of that name comes
// first. An unknown name gives an empty optional, not an error.
Result<std::optional<AgentCommand>, std::string> launch_for(const fs::path& data_folder,
                                                            std::string_view name,
                                                            const std::string& cwd) {
  if (auto builtin = client::builtin_launch(name, cwd)) return std::optional<AgentCommand>(*builtin);
  std::vector<AddedAgent> agents = load_added(data_folder);
  const AddedAgent* agent = find_added(agents, name);
  if (!agent) return std::optional<AgentCommand>{};
  CV_TRY_ASSIGN(auto folder, binary_command(data_folder, *agent));
  std::optional<std::string> folder_text;
  if (folder) folder_text = folder->string();
  return std::optional<AgentCommand>(AgentCommand::from_launch(agent->launch, folder_text, cwd));
}

LauncherNote launcher_note(const fs::path& data_folder, const AddedAgent& agent) {
  return std::visit(
      [&](const auto& k) -> LauncherNote {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Launch::Npx>) {
          if (client::find_on_path("npx")) return {true, std::nullopt};
          return {false, "Needs Node.js: npx must be on the PATH."};
        } else if constexpr (std::is_same_v<K, Launch::Uvx>) {
          if (client::find_on_path("uvx")) return {true, std::nullopt};
          return {false, fmt::format("Needs uv: uvx must be on the PATH ({}).", kUvDocs)};
        } else if constexpr (std::is_same_v<K, Launch::BinaryLaunch>) {
          auto program = binary_program(agent_dir(data_folder, agent), k.binary);
          if (!program) return {false, bad_cmd_text(agent.name, k.binary.cmd)};
          if (is_file(*program)) return {true, std::nullopt};
          // A missing binary still counts as available, because binary_command installs it at the
          // next start; the note only tells the user so.
          if (!k.binary.sha256)
            return {true,
                    "Downloads again when it next starts. No checksum is recorded for it, so that "
                    "download is not checked."};
          return {true, "Downloads again when it next starts."};
        } else {
          if (client::find_on_path(k.program)) return {true, std::nullopt};
          return {false, k.program + " is not found: change it under More agents."};
        }
      },
      agent.launch.kind);
}

AgentSummary agent_choice(const fs::path& data_folder, const AddedAgent& agent) {
  LauncherNote n = launcher_note(data_folder, agent);
  return {agent.id, agent.name, agent.registry_version ? "registry" : "own", n.available,
          std::move(n.note)};
}

// Built-in agents come first, then the added ones in file order. A list that does not read adds
// none.
std::vector<AgentSummary> readiness_for(const fs::path& data_folder) {
  std::vector<AgentSummary> out = client::readiness();
  for (const AddedAgent& a : load_added(data_folder)) out.push_back(agent_choice(data_folder, a));
  return out;
}

}  // namespace cv::agent::catalog

namespace cv::agent::languages {

// A file tool is looked for in the checkout itself and then in its direct subfolders, no deeper:
// "a/x" is found, "a/b/x" is not.
catalog::ToolStatus tool_status(const catalog::Tool& tool, const std::filesystem::path& checkout) {
  namespace fs = std::filesystem;
  bool found = false;
  std::error_code ec;
  if (tool.file) {
    found = fs::is_regular_file(checkout / tool.name, ec);
    if (!found) {
      fs::directory_iterator it(checkout, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        // Has its own error code, so that an entry that cannot be checked does not end the loop
        // through `ec`.
        std::error_code e2;
        if (fs::is_regular_file(it->path() / tool.name, e2)) {
          found = true;
          break;
        }
      }
    }
  } else {
    found = client::find_on_path(tool.name);
  }
  return {tool.name, tool.file, tool.gives, tool.how, found};
}

}  // namespace cv::agent::languages
