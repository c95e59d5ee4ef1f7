// A checked download of a 512 MiB installer from the stand-in team server
// (signature fetched and verified, the file hashed as it streams into its
// .part file, renamed) against a bare libcurl download of the same file to
// disk, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cv/core/account/account.h"
#include "cv/model/wire.h"
#include "cv/store/connection.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "team.h"

namespace {

namespace fs = std::filesystem;
// The product is formed in unsigned int before it widens to size_t: 512 * 1024 * 1024 is
// 536,870,912 and fits, while 4096u in the first place would wrap to 0.
constexpr std::size_t kBytes = 512u * 1024 * 1024;

std::string b64(const void* data, std::size_t n) {
  return cv::model::base64_encode(cv::model::ByteView(static_cast<const std::uint8_t*>(data), n));
}

// A minisign key and prehashed signature of `content`, made with libsodium.
std::pair<std::string, std::string> signed_by_new_key(const std::string& content, const std::string& name) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  unsigned char id[8];
  randombytes_buf(id, sizeof id);
  // The key is 42 raw bytes: the two-letter tag, the 8-byte id and the 32-byte public key. The
  // signature below repeats the same id, which ties it to this key.
  std::string key_raw = "Ed" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(pk), 32);
  std::string key_file = "untrusted comment: bench key\n" + b64(key_raw.data(), key_raw.size()) + "\n";
  // The signature covers this 64-byte BLAKE2b hash and not the content itself, so a reader can
  // hash the file piece by piece as it arrives. The "ED" tag below marks that prehashed form.
  unsigned char hash[64];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(), nullptr, 0);
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
  std::string comment = "file:" + name;
  // The second signature covers the 64 raw signature bytes followed by the comment text, without
  // the "trusted comment: " label. The text written into the file below must therefore be this
  // same string.
  std::string global_input = std::string(reinterpret_cast<char*>(sig), 64) + comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()), global_input.size(), sk);
  std::string sig_raw = "ED" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(sig), 64);
  std::string sig_file = "untrusted comment: bench\n" + b64(sig_raw.data(), sig_raw.size()) + "\ntrusted comment: " +
                         comment + "\n" + b64(global, sizeof global) + "\n";
  return {b64(key_file.data(), key_file.size()), b64(sig_file.data(), sig_file.size())};
}

// Members are built in declaration order: team takes a reference to server, so server has to stand
// before it. The engine is optional because it can only be opened in the constructor's body, once
// dir exists.
struct Fixture {
  Fixture() {
    if (sodium_init() < 0) std::abort();
    char pattern[] = "/tmp/cv-download-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(dir / "data");
    cv::sync::install_token_vault(
        std::make_shared<cv::sync::TokenVault>(dir / "data", cv::sync::TokenVault::Keyring::Off));
    auto store = cv::store::Store::open(cv::store::Connection::open((dir / "corvane.sqlite3").string()).value());
    engine.emplace(cv::core::Engine::open(std::move(store).value(), "me").value());
    team.add("b@x", "bench", "Bench", "pw");
    std::string content(kBytes, '\0');
    // Sets one byte in every 4096 to the block's number cut to a char, so the pattern repeats
    // after 256 blocks (1 MiB): block 257 gets 1 again. The other bytes stay zero.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
    // Signing has to come before offer(), which takes the content by move.
    auto [k, sig] = signed_by_new_key(content, "setup.deb");
    key = k;
    team.offer("setup.deb", std::move(content), sig);
    (void)cv::core::account::sign_in({*engine, lock}, server.url(), "bench", "pw");
    // Taken from the newest session, the one the sign-in just above has made; the bare download
    // sends it as its bearer token.
    token = team.sessions().back().token;
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  cv::platform::NamedMutex lock{"engine lock"};
  cv::sync::standin::StandIn server;
  cv::sync::standin::Team team{server};
  std::optional<cv::core::Engine> engine;
  std::string key;
  std::string token;
};

// Built on the first call, which both benchmarks make ahead of their timed loops, so filling and
// signing the 512 MiB happens once and is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CheckedDownload(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = cv::core::account::download_installer({*f.engine, f.lock}, "setup.deb", (f.dir / "out").string(), f.key);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CheckedDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

// libcurl compares the returned byte count with what it handed over and ends the transfer on a
// difference. fwrite counts items, hence the multiplication by size.
std::size_t to_file(char* data, std::size_t size, std::size_t n, void* file) {
  return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

void BM_BareCurlDownload(benchmark::State& state) {
  auto& f = fixture();
  const std::string header = "Authorization: Bearer " + f.token;
  for (auto _ : state) {
    FILE* out = std::fopen((f.dir / "bare.deb").c_str(), "wb");
    CURL* curl = curl_easy_init();
    // libcurl copies the URL string but not this list, so the list must live until the transfer is
    // over and is freed after it.
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, (f.server.url() + "/downloads/setup.deb").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 131072L);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("the bare download failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Moves what stdio still buffers into the kernel first; otherwise the fsync that follows would
    // miss the file's tail.
    std::fflush(out);
    ::fsync(fileno(out));
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_BareCurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
