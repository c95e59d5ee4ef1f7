// Shared pieces of the catalog's tests: a temporary folder, a loopback HTTP
// server that serves fixed answers and counts requests, archives built with
// libarchive, and the agent script that starts the scripted test agent.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "cv/agent/launch.h"

namespace catalog_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cv-catalog-XXXXXX").string();
    path = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string sha256_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 15]);
  }
  return hex;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A small HTTP/1.1 server on 127.0.0.1 with a port of the system's choice;
// each connection is answered on a thread of its own.
class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string headers;  // extra header lines, each ending in "\r\n"
    // A hostile server: answers only after this long (0: at once) ...
    std::chrono::milliseconds stall{0};
    // ... or streams this many zeros without a length, ending early when
    // the client stops reading (0: the body above). Bounded, so that a
    // client that never stops takes it all and fails its test rather than
    // filling the disk.
    std::uint64_t streamed = 0;
    // ... or sends this many bytes of the body above and then nothing for
    // 15 s or until the client leaves (none: the whole body).
    std::optional<std::size_t> then_silent;
    // ... or sends the body above a byte at a time (or `trickle_bytes`),
    // this long apart, until the client leaves (0: at once).
    std::chrono::milliseconds trickle{0};
    std::size_t trickle_bytes = 1;
    // The Content-Length told (none: the body's), for a server that lies.
    std::optional<std::uint64_t> length;
  };

  HttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~HttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard g(lock_);
      handlers.swap(handlers_);
    }
    for (auto& t : handlers) t.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void serve(const std::string& path, Answer answer) {
    std::lock_guard g(lock_);
    answers_[path] = std::move(answer);
  }
  int hits(const std::string& path) {
    std::lock_guard g(lock_);
    return hits_[path];
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      // A client that stops reading holds a sender a few seconds at most.
      timeval limit{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::lock_guard g(lock_);
      handlers_.emplace_back([this, c] {
        handle(c);
        ::close(c);
      });
    }
  }
  bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void handle(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = req.find(' ');
    auto sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Answer a{404, "no such file", ""};
    {
      std::lock_guard g(lock_);
      ++hits_[path];
      if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
    }
    for (auto waited = std::chrono::milliseconds(0); waited < a.stall && !stop_;
         waited += std::chrono::milliseconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop_) return;
    std::string reason = a.status == 200 ? "OK" : a.status == 404 ? "Not Found" : "Other";
    if (a.streamed > 0) {
      if (!send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n" + a.headers + "\r\n")) return;
      const std::string zeros(1 << 20, '\0');
      for (std::uint64_t left = a.streamed; left > 0 && !stop_;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (!send_all(c, std::string_view(zeros).substr(0, n))) return;
        left -= n;
      }
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
                       "\r\nContent-Length: " + std::to_string(a.length.value_or(a.body.size())) +
                       "\r\nConnection: close\r\n" + a.headers + "\r\n";
    if (a.trickle.count() > 0) {
      if (!send_all(c, head)) return;
      for (std::size_t i = 0; i < a.body.size() && !stop_; i += a.trickle_bytes) {
        if (!send_all(c, a.body.substr(i, a.trickle_bytes))) return;
        for (auto waited = std::chrono::milliseconds(0); waited < a.trickle && !stop_; waited += std::chrono::milliseconds(20)) {
          pollfd p{c, POLLIN, 0};
          if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;  // the client left
        }
      }
      return;
    }
    if (!a.then_silent) {
      send_all(c, head + a.body);
      return;
    }
    if (!send_all(c, head + a.body.substr(0, *a.then_silent))) return;
    for (int waited = 0; waited < 15000 && !stop_; waited += 20) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;  // the client left
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::thread> handlers_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

struct Entry {
  std::string name;
  std::string content;
  int mode = 0644;
  std::string link;  // a symbolic link to this target when not empty
};

enum class Format { TarGz, Zip };

inline std::string make_archive(Format format, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (format == Format::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
  }
  std::vector<char> buf(1 << 24);
  std::size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    // Owned by the user who unpacks it, whose files could keep setuid bits.
    archive_entry_set_uid(en, ::getuid());
    archive_entry_set_gid(en, ::getgid());
    if (!e.link.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.link.c_str());
      archive_entry_set_perm(en, 0777);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, e.mode);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, en);
    if (e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// A shell script that starts the scripted test agent: an ACP agent to pack.
inline std::string agent_script() {
  return std::string("#!/bin/sh\nexec '") + CV_FAKE_AGENT_PROGRAM + "' \"$@\"\n";
}

// A registry on the loopback server, named by CORVANE_ACP_REGISTRY: an npx
// agent "n", a checked binary agent "b" and an unchecked one "u" (both the
// scripted test agent packed as a tar.gz for this platform), "w" that runs
// only elsewhere, "bad" whose archive is not the one listed, and the
// registry's entry of a built-in agent.
struct RegistryWorld {
  TempDir tmp;
  HttpServer server;
  ScopedEnv legacy{"MORROWFELL_ACP_REGISTRY", std::nullopt};
  std::optional<ScopedEnv> setting;
  std::string archive_sha;

  RegistryWorld() {
    std::string archive = make_archive(Format::TarGz, {{"agent", agent_script(), 0755}});
    archive_sha = sha256_hex(archive);
    server.serve("/b.tar.gz", {200, archive, ""});
    serve_registry("1.0");
    setting.emplace("CORVANE_ACP_REGISTRY", server.url("/registry.json"));
  }
  void serve_registry(const std::string& b_version) {
    std::string platform = cv::agent::registry::platform();
    std::string bin = R"({")" + platform + R"(":{"archive":")" + server.url("/b.tar.gz") + R"(","cmd":"./agent")";
    std::string doc = R"({"version":"1","agents":[)"
                      R"({"id":"n","name":"N","version":"3","distribution":{"npx":{"package":"n@3"}}},)"
                      R"({"id":"b","name":"B","version":")" + b_version + R"(","distribution":{"binary":)" + bin +
                      R"(,"sha256":")" + archive_sha + R"("}}}},)"
                      R"({"id":"u","name":"U","version":"2","distribution":{"binary":)" + bin + R"(}}}},)"
                      R"({"id":"bad","name":"Bad","version":"2","distribution":{"binary":)" + bin +
                      R"(,"sha256":")" + std::string(64, 'a') + R"("}}}},)"
                      R"({"id":"w","name":"W","version":"1","distribution":{"binary":{"windows-x86_64":)"
                      R"({"archive":"https://x/w.zip","cmd":"w.exe"}}}},)"
                      R"({"id":"claude-acp","name":"Claude","version":"9","distribution":{"npx":{"package":"c@9"}}}]})";
    server.serve("/registry.json", {200, doc, ""});
  }
};

}  // namespace catalog_test
