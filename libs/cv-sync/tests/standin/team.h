// A small team server behind the stand-in, for tests only: accounts with
// passwords (kept here in the clear: this is test data), sessions with
// URL-safe tokens, the signed-in devices, groups, and installers with their
// signature files. Installs its routes on a StandIn: sign-up and sign-in
// (refused when they carry Authorization; bad credentials 403), a bearer
// check on every other /v1/ route (401), /v1/team, /v1/me/..., /v1/admin/... (members, invitations, the team code),
// /v1/groups, /v1/downloads and /downloads/{name}(.sig).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin.h"

namespace cv::sync::standin {

struct Member {
  std::string id;
  std::string email;
  std::string handle;
  std::string name;
  bool admin = false;
  bool disabled = false;
  std::string password;
};

struct Session {
  std::string token;
  std::string account;
  std::string device;
  std::string label;
  std::uint64_t signed_in_ms = 0;  // when the session began
};

// How a server that lost its data gives account ids afterwards.
enum class Ids { fresh, reused };

class Team {
 public:
  explicit Team(StandIn& server);

  Member add(std::string email, std::string handle, std::string name, std::string password, bool admin = false);
  // A session of `account` as a sign-in would make it; its token.
  std::string session(const std::string& account, std::string device = "dev-0", std::string label = "elsewhere");
  void offer(std::string name, std::string content, std::optional<std::string> signature,
             std::string platform = "Linux");
  void set_version(std::optional<std::string> version);
  // The latest release the server says is out (none by default).
  void set_latest(std::optional<std::string> latest);
  void set_invite(std::string invite);

  std::vector<Session> sessions() const;
  // The session ends: its token is refused from now on.
  void revoke(const std::string& token);
  // The account is gone from the team, its sessions with it.
  void remove(const std::string& account);
  // As a server started again with no data at all: no account, session,
  // group or link is left. Its account ids stay unique, as a real server's
  // are: a new part is drawn for them, unless `reused` asks for a server
  // that gives ids from the first again, so that an account made now may
  // get the id another person had.
  void forget_all(Ids ids = Ids::fresh);
  // Numbers its accounts as `other` does: another team's server, where the
  // ids the first one gave name other people (after `forget_all(reused)`).
  void number_like(const Team& other);
  // Draws no part for its account ids but takes `part`: a server started
  // again with it gives the ids it gave before (`ids:PART` of the program).
  void number_with(std::string part);
  std::string id_part() const;
  // The account of a request's bearer token; none without a live session.
  std::optional<std::string> who(const Request& r) const;
  std::optional<Member> member(const std::string& id) const;

 private:
  struct Installer {
    std::string content;
    std::optional<std::string> signature;
    std::string platform;
  };
  struct Link {
    std::string id;
    std::string kind;  // "invite" or "reset"
    std::string note;
    std::uint64_t expires_ms = 0;
  };
  std::optional<Member> authorised(const Request& r) const;
  nlohmann::json link_json(const Link& link) const;
  std::string json_of(const Member& m) const;

  StandIn& server_;
  mutable std::mutex mutex_;
  std::vector<Member> members_;
  std::vector<Session> sessions_;
  // When each account last signed in or used a session, by account id: what
  // the members list gives as "lastSeenMs" (none: never seen).
  mutable std::map<std::string, std::uint64_t> seen_ms_;
  std::map<std::string, Installer> installers_;
  std::optional<std::string> version_;
  std::optional<std::string> latest_;
  std::string invite_ = "team-invite";
  std::vector<nlohmann::json> groups_;  // {id, name, description, members}
  std::vector<Link> links_;
  int next_ = 1;
  std::string ids_;  // the part of every account id drawn at each start
};

}  // namespace cv::sync::standin
