// The stand-in team server as a program, for the page's browser tests:
// `cv-sync-standin-program [email,handle,name,password[,admin]]...
// [offer:NAME:FILE[:SIGFILE]]... [version:V] [latest:V] [streams] [port:N] [ids:PART]`
// serves on 127.0.0.1 (on port N, else on one the system chooses), prints
// "stand-in team server at <url>" and runs until its standard input closes.
// Started again with the port it had, it is a team server that lost its
// data at the address the programs know; its account ids are drawn anew
// at each start unless `ids:PART` asks for a server that gives the same
// ids again (PART in every one of them, numbered from the first; the
// program prints "account ids acct-PART-N" before its address). Besides the team routes it answers control routes
// outside /v1/: GET /control/log (the request log, Authorization masked,
// a body that is not text given by its size only)
// and POST /control/fault {"path", "fault"} (none, cut, notjson, 401, 500,
// 403, 404, 204, hold, oversize, stop). With `streams` it also keeps the
// streams the programs share (listing, browse, search, commit links, events,
// access), their snapshots' git mirror, in a folder of its own under the
// system's temporary folder that it removes when it ends, and the team's
// merge queue (listing, actions, leases).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "git_mirror.h"
#include "queue.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

using namespace cv::sync::standin;

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("port:", 0) != 0) continue;
    const std::string digits = arg.substr(5);
    char* end = nullptr;
    const unsigned long n = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || n == 0 || n > 65535) {
      std::cerr << "a port is port:N, N from 1 to 65535\n";
      return 2;
    }
    port = static_cast<std::uint16_t>(n);
  }
  std::optional<StandIn> made;
  try {
    made.emplace(port);
  } catch (const std::exception& e) {
    std::cerr << "the stand-in cannot serve on port " << port << ": " << e.what() << "\n";
    return 2;
  }
  StandIn& server = *made;
  Team team(server);
  for (int i = 1; i < argc; ++i)
    if (const std::string arg = argv[i]; arg.rfind("ids:", 0) == 0) team.number_with(arg.substr(4));
  std::optional<Streams> streams;
  std::optional<GitMirror> mirror;
  std::filesystem::path mirror_root;
  std::optional<Queue> queue;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "streams") {
      streams.emplace(server, [&](const Request& r) { return team.who(r); });
      streams->set_handles([&](const std::string& account) -> std::optional<std::string> {
        auto m = team.member(account);
        return m ? std::optional<std::string>(m->handle) : std::nullopt;
      });
      std::string folder = (std::filesystem::temp_directory_path() / "cv-standin-mirror-XXXXXX").string();
      if (!::mkdtemp(folder.data())) {
        std::cerr << "the mirror's folder could not be made\n";
        return 2;
      }
      mirror_root = folder;
      mirror.emplace(server, [&](const Request& r) { return team.who(r); }, mirror_root);
      mirror->only_for([&](const std::string& stream, const std::string& account) {
        return streams->may_see(stream, account);
      });
      continue;
    }
    if (arg.rfind("port:", 0) == 0) continue;
    if (arg.rfind("ids:", 0) == 0) continue;
    if (arg.rfind("version:", 0) == 0) {
      team.set_version(arg.substr(8));
      continue;
    }
    if (arg.rfind("latest:", 0) == 0) {
      team.set_latest(arg.substr(7));
      continue;
    }
    if (arg.rfind("offer:", 0) == 0) {
      std::vector<std::string> f;
      std::stringstream in(arg.substr(6));
      for (std::string p; std::getline(in, p, ':');) f.push_back(p);
      if (f.size() < 2) {
        std::cerr << "an offer is offer:NAME:FILE[:SIGFILE]\n";
        return 2;
      }
      std::optional<std::string> sig;
      if (f.size() > 2) sig = slurp(f[2]);
      team.offer(f[0], slurp(f[1]), sig);
      continue;
    }
    std::vector<std::string> parts;
    std::stringstream in(argv[i]);
    for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
    if (parts.size() < 4) {
      std::cerr << "an account is email,handle,name,password[,admin]\n";
      return 2;
    }
    team.add(parts[0], parts[1], parts[2], parts[3], parts.size() > 4 && parts[4] == "admin");
  }
  // After the streams' routes, which would answer its paths otherwise.
  if (streams) queue.emplace(server, team, *streams);
  server.on("GET", "/control/log", [&](const Request&) { return Reply::json(200, log_json(server.log())); });
  server.on("POST", "/control/fault", [&](const Request& r) {
    static const std::map<std::string, Fault> kinds = {
        {"none", Fault::None},       {"cut", Fault::Cut},        {"notjson", Fault::NotJson},
        {"401", Fault::Unauthorized}, {"500", Fault::Plain500},  {"403", Fault::Forbidden},
        {"404", Fault::Missing},      {"204", Fault::NoContent},   {"hold", Fault::Hold},      {"oversize", Fault::Oversize},
        {"stop", Fault::Stop}};
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Reply::error(400, "not json");
    auto kind = kinds.find(body.value("fault", ""));
    if (kind == kinds.end()) return Reply::error(400, "no such fault");
    server.fault(body.value("path", "*"), kind->second);
    return Reply{204, "", ""};
  });
  std::cout << "account ids acct-" << team.id_part() << "-N\n";
  std::cout << "stand-in team server at " << server.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (!mirror_root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(mirror_root, ec);
  }
  return 0;
}
