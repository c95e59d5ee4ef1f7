#include "cv/core/engine.h"
#include "cv/sync/wire/account.h"
#include "cv/sync/client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "cv/core/account/account.h"
#include "cv/core/account/sign_in_first.h"
#include "cv/core/id_text.h"
#include "cv/core/review/status.h"
#include "decode_held.h"
#include "cv/model/payload.h"

namespace cv::core {

namespace mk = model;

mk::KnownKind kind_of(const mk::StreamMeta&) { return mk::KnownKind::StreamMeta; }
mk::KnownKind kind_of(const mk::TurnStart&) { return mk::KnownKind::TurnStart; }
mk::KnownKind kind_of(const mk::TurnEnd&) { return mk::KnownKind::TurnEnd; }
mk::KnownKind kind_of(const mk::TurnReverted&) { return mk::KnownKind::TurnReverted; }
mk::KnownKind kind_of(const mk::Detour&) { return mk::KnownKind::Detour; }
mk::KnownKind kind_of(const mk::SessionForked&) { return mk::KnownKind::SessionForked; }
mk::KnownKind kind_of(const mk::Prompt&) { return mk::KnownKind::Prompt; }
mk::KnownKind kind_of(const mk::Attachment&) { return mk::KnownKind::Attachment; }
mk::KnownKind kind_of(const mk::AgentMessage&) { return mk::KnownKind::AgentMessage; }
mk::KnownKind kind_of(const mk::ToolCall&) { return mk::KnownKind::ToolCall; }
mk::KnownKind kind_of(const mk::ToolResult&) { return mk::KnownKind::ToolResult; }
mk::KnownKind kind_of(const mk::Permission&) { return mk::KnownKind::Permission; }
mk::KnownKind kind_of(const mk::FileChange&) { return mk::KnownKind::FileChange; }
mk::KnownKind kind_of(const mk::HumanEdit&) { return mk::KnownKind::HumanEdit; }
mk::KnownKind kind_of(const mk::HeadMoved&) { return mk::KnownKind::HeadMoved; }
mk::KnownKind kind_of(const mk::Comment&) { return mk::KnownKind::Comment; }
mk::KnownKind kind_of(const mk::GateResult&) { return mk::KnownKind::GateResult; }
mk::KnownKind kind_of(const mk::CommitObserved&) { return mk::KnownKind::CommitObserved; }
mk::KnownKind kind_of(const mk::Rewrite&) { return mk::KnownKind::Rewrite; }
mk::KnownKind kind_of(const mk::Annotation&) { return mk::KnownKind::Annotation; }
mk::KnownKind kind_of(const mk::ContextSummary&) { return mk::KnownKind::ContextSummary; }
mk::KnownKind kind_of(const mk::StreamOrigin&) { return mk::KnownKind::StreamOrigin; }
mk::KnownKind kind_of(const mk::AgentRequest&) { return mk::KnownKind::AgentRequest; }
mk::KnownKind kind_of(const mk::LandIntent&) { return mk::KnownKind::LandIntent; }
mk::KnownKind kind_of(const mk::AgentQuestion&) { return mk::KnownKind::AgentQuestion; }

std::size_t StreamIdHash::operator()(const mk::StreamId& id) const {
  std::uint64_t a, b;
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

namespace {

bool valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s);
  const auto n = static_cast<std::int32_t>(std::strlen(s));
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string local_user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && valid_utf8(v)) return v;
  }
  return "me";
}

Result<std::optional<std::pair<std::string, std::string>>, store::StoreError> stored_account(store::Store& store) {
  using Out = std::optional<std::pair<std::string, std::string>>;
  CV_TRY_ASSIGN(auto signed_out, store.meta_get("account_signed_out"));
  if (signed_out) return Out{};
  CV_TRY_ASSIGN(auto stored, store.meta_get("account"));
  if (!stored) return Out{};
  auto account = sync::wire::read_text<sync::AccountView>(*stored);
  if (!account) return Out{};
  return Out{std::pair{account->handle, account->id}};
}

Result<Engine, CoreError> Engine::open(store::Store store, std::string fallback_author,
                                      const store::Store::LoadProgress& progress) {
  CV_TRY_ASSIGN(auto loaded, store.load_streams(progress));
  // An older build kept the team server's address as typed; git (the
  // snapshot mirror) takes no scheme in capitals. Kept as a sign-in keeps it
  // now, it reads the same to every later use.
  CV_TRY_ASSIGN(const auto url, store.meta_get("server_url"));
  if (url && sync::cut_url(*url) != *url) {
    const std::string cut = sync::cut_url(*url);
    // The records kept per server move with it, first: a stop midway does
    // it again at the next open. One the cut address already has is kept.
    for (const std::string prefix : {"devices:", "handles:"}) {
      CV_TRY_ASSIGN(auto kept, store.meta_get(prefix + *url));
      if (!kept) continue;
      CV_TRY_ASSIGN(const auto there, store.meta_get(prefix + cut));
      if (there) continue;
      CV_TRY(store.meta_set(prefix + cut, *kept));
      CV_TRY(store.meta_set(prefix + *url, std::nullopt));
    }
    CV_TRY(store.meta_set("server_url", cut));
  }
  CV_TRY_ASSIGN(auto acct, stored_account(store));
  std::string author = acct ? std::move(acct->first) : std::move(fallback_author);
  std::optional<std::string> account;
  if (acct) account = std::move(acct->second);
  Engine engine(std::move(store), std::move(author), std::move(account));
  for (auto& s : loaded) {
    auto id = s.id();
    engine.streams.insert_or_assign(id, std::move(s));
  }
  return engine;
}

Result<const log::Stream*, CoreError> Engine::stream(std::string_view id) const {
  if (auto parsed = parse_stream_id(id)) {
    if (auto it = streams.find(*parsed); it != streams.end()) return &it->second;
  }
  return err(CoreError::unknown_stream(std::string(id)));
}

Result<log::Stream*, CoreError> Engine::stream_mut(std::string_view id) {
  if (auto parsed = parse_stream_id(id)) {
    if (auto it = streams.find(*parsed); it != streams.end()) return &it->second;
  }
  return err(CoreError::unknown_stream(std::string(id)));
}

namespace lib {

std::vector<AuthorsMeta> authors_metas(const log::Stream& stream, const review::HandleHistory& handles) {
  std::vector<AuthorsMeta> out;
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (first == nullptr) return out;
  const std::string creator = first->device().to_text();
  const review::Writer created_by = handles.writer(first->author(), creator, first->hlc().wall_ms);
  for (const mk::Event& e : stream.of_kind(mk::KnownKind::StreamMeta)) {
    auto m = decode_held<mk::StreamMeta>(stream, e);
    if (!m) continue;
    const std::string device = e.device().to_text();
    const review::Writer by = handles.writer(e.author(), device, e.hlc().wall_ms);
    // Whether the signed-in account owns the stream is read from what its
    // author wrote before.
    const bool owners = by.mine && handles.me && !out.empty() && out.back().meta.owner == handles.me->account.id;
    if (device == creator || handles.same_writer(created_by, creator, by, device) || owners)
      out.push_back({&e, std::move(*m)});
  }
  return out;
}

std::uint64_t owner_named_ms(const std::vector<AuthorsMeta>& authors) {
  if (authors.empty()) return 0;
  std::size_t i = authors.size() - 1;
  while (i > 0 && authors[i - 1].meta.owner == authors.back().meta.owner) --i;
  return authors[i].event->hlc().wall_ms;
}

std::optional<mk::StreamMeta> latest_meta(const log::Stream& stream) { return latest_meta(stream, {}); }

std::optional<mk::StreamMeta> latest_meta(const log::Stream& stream, const review::HandleHistory& handles) {
  auto metas = stream.of_kind(mk::KnownKind::StreamMeta);
  std::optional<mk::StreamMeta> newest;
  for (std::size_t i = metas.size(); i-- > 0 && !newest;)
    newest = decode_held<mk::StreamMeta>(stream, *stream.nth_of_kind(mk::KnownKind::StreamMeta, i));
  if (!newest) return newest;
  // The title and the owner are the author's: another computer's record
  // names them as the author last wrote them.
  auto authors = authors_metas(stream, handles);
  newest->title = authors.empty() ? std::string() : std::move(authors.back().meta.title);
  newest->owner = authors.empty() ? std::nullopt : std::move(authors.back().meta.owner);
  return newest;
}

std::optional<mk::StreamMeta> first_meta(const log::Stream& stream) {
  for (const auto& e : stream.of_kind(mk::KnownKind::StreamMeta)) {
    if (auto m = decode_held<mk::StreamMeta>(stream, e)) return m;
  }
  return std::nullopt;
}

namespace {

// Whether what the stream's creating device named as its owner is the
// signed-in account's, read on another computer: a rebuilt server gives
// account ids out again, so the id alone may be someone else's now, and may
// have been another's when it was named even if the account wore it
// before. It is vouched for by the creating device being one the account
// used by then, or by this computer having seen the id wear the account's
// email then and the id and the email with nobody else since (this computer
// may have missed when the id changed hands: either seen apart from the
// other means the account was gone).
bool vouched_owner(const mk::Event& first, const mk::Event& named, const review::HandleHistory& handles) {
  if (!handles.me) return false;
  const std::uint64_t at = named.hlc().wall_ms;
  if (handles.me->uses(first.device().to_text(), at)) return true;
  const auto& me = handles.me->account;
  const review::Holder* worn = review::worn_at(handles.holders, me.id, at);
  if (worn == nullptr || !account::ascii_fold_equal(worn->email, me.email)) return false;
  for (const auto& [handle, list] : handles.holders)
    for (const auto& h : list) {
      const bool id = h.id == me.id;
      const bool email = !h.id.empty() && account::ascii_fold_equal(h.email, me.email);
      if (id != email && h.from_ms >= worn->from_ms) return false;
    }
  return true;
}

// The creating device last named an owner: only then are the holders read
// (the account's own id may have been someone else's when it was named).
bool names_an_owner(const log::Stream& stream) {
  const auto authors = authors_metas(stream, {});
  return !authors.empty() && authors.back().meta.owner;
}

}  // namespace

OwnerHere owner_here(const log::Stream& stream, const std::string& account, const review::HandleHistory& handles) {
  const auto authors = authors_metas(stream, {});
  if (authors.empty() || !authors.back().meta.owner) return {};
  const std::string& owner = *authors.back().meta.owner;
  if (!handles.me) return {owner == account ? OwnerHere::Is::Account : OwnerHere::Is::Other, {}};
  const std::uint64_t named = owner_named_ms(authors);
  const std::string& email = handles.me->account.email;
  // This computer signed in as whoever named the owner, so its holders tell
  // whose the id was then: a rebuilt server gives ids out again, and the
  // account's own id is its own only if it wore the account's email then.
  const auto here = review::wore_email(handles.holders, owner, named, email);
  if (here && *here) return {owner == account ? OwnerHere::Is::Account : OwnerHere::Is::Earlier, {}};
  bool seen = here.has_value();
  for (const auto& [address, holders] : handles.elsewhere) {
    const auto there = review::wore_email(holders, owner, named, email);
    // Made while signed in at another address, which may be another server.
    if (there && *there) return {OwnerHere::Is::Earlier, address};
    seen = seen || there.has_value();
  }
  // The account's own id that no holders saw by then (named before any
  // listing was read) stays its own: nothing says someone else wore it.
  return {owner == account && !seen ? OwnerHere::Is::Account : OwnerHere::Is::Other, {}};
}

bool authored_by(const log::Stream& stream, const mk::DeviceId& device, const std::optional<std::string>& account,
                 const review::HandleHistory& handles) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (first == nullptr) return false;
  // The creating device drives it, signed out or for the account that owns
  // it: another account signed in on the same computer does not.
  if (first->device() == device) return !account || owner_here(stream, *account, handles).is != OwnerHere::Is::Other;
  if (!account) return false;
  // The newest decodable meta of the creating device decides who owns it now.
  const auto authors = authors_metas(stream, {});
  if (authors.empty() || !authors.back().meta.owner || *authors.back().meta.owner != *account) return false;
  return vouched_owner(*first, *authors.back().event, handles);
}

bool authored_by(const log::Stream& stream, const store::Store& store, const std::optional<std::string>& account) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (first == nullptr) return false;
  if (!account) return first->device() == store.device();
  if (first->device() == store.device() && !names_an_owner(stream)) return true;
  // Holders that do not read vouch for nobody.
  auto handles = review::handle_history(store);
  return authored_by(stream, store.device(), account, handles.ok() ? *handles : review::HandleHistory{});
}

std::optional<std::string> not_handed_over(const log::Stream& stream, const store::Store& store,
                                           const std::optional<std::string>& account) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (first == nullptr || first->device() != store.device() || !account || !names_an_owner(stream))
    return std::nullopt;
  auto handles = review::handle_history(store);
  if (!handles) return std::nullopt;
  const OwnerHere owner = owner_here(stream, *account, *handles);
  if (owner.is != OwnerHere::Is::Earlier) return std::nullopt;
  auto meta = latest_meta(stream);
  const std::string title = meta && !meta->title.empty() ? "\u201c" + meta->title + "\u201d" : "This stream";
  const std::string& email = handles->me->account.email;
  // The same address: the hand-over at sign-in takes it.
  if (owner.address.empty())
    return fmt::format("{} does not sync: it names an earlier account of {} on this server. Sign out and sign in "
                       "again to hand it to the account signed in now",
                       title, email);
  auto here = store.meta_get("server_url");
  const std::string now = here && *here ? **here : std::string("this server");
  return fmt::format("{} does not sync: it was made here while signed in at {} with an earlier account of {}, and "
                     "this computer gives a stream only to the server it was made with ({} may be another server). "
                     "Sign in at {} to sync it",
                     title, owner.address, email, now, owner.address);
}

std::optional<CoreError> sign_in_first(const Engine& engine, const log::Stream& stream, std::string_view what,
                                       std::string_view why) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (engine.account || first == nullptr || first->device() == engine.store.device()) return std::nullopt;
  const auto driver = review::author(stream);
  return CoreError::refused(fmt::format("sign in to {} on {} stream: {}", what, driver ? *driver + "'s" : "this", why));
}

std::string note_author(const Engine& engine, const log::Stream& stream) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (engine.account || first == nullptr || first->device() != engine.store.device()) return engine.author;
  auto handles = review::handle_history(engine.store);
  if (!handles || !handles->signed_out) return engine.author;
  const auto& last = handles->signed_out->account;
  const auto authors = authors_metas(stream, {});
  if (authors.empty() || authors.back().meta.owner != last.id || last.handle.empty()) return engine.author;
  return last.handle;
}

CoreError not_author(const log::Stream& stream, const store::Store& store, const std::optional<std::string>& account) {
  const auto* first = stream.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  if (first == nullptr || !account) return CoreError::not_author();
  auto handles = review::handle_history(store);
  if (!handles || !handles->me) return CoreError::not_author();
  // Made here, by someone else who shares this computer.
  if (first->device() == store.device())
    return owner_here(stream, *account, *handles).is == OwnerHere::Is::Other
               ? CoreError::refused("this stream is another account's, made on this computer: sign in here as that "
                                    "account to work on it; follow along, comment and chat meanwhile")
               : CoreError::not_author();
  // Only the words change here, so an id this computer has seen wear no
  // other email than the account's does: but an id alone may be someone
  // else's by now (a rebuilt server gives ids again), so the stream must
  // have been started under the account's handle too.
  const auto authors = authors_metas(stream, {});
  if (authors.empty() || !authors.back().meta.owner || first->author() != handles->me->account.handle)
    return CoreError::not_author();
  const std::string& owner = *authors.back().meta.owner;
  bool seen = false, others = false;
  auto look = [&](const review::Holders& holders) {
    for (const auto& [handle, list] : holders)
      for (const auto& h : list)
        if (h.id == owner) {
          seen = true;
          others = others || !account::ascii_fold_equal(h.email, handles->me->account.email);
        }
  };
  look(handles->holders);
  for (const auto& [address, holders] : handles->elsewhere) look(holders);
  if (owner != *account && (!seen || others)) return CoreError::not_author();
  // Another computer of the account vouches for a stream only once the
  // team server lists the computer that made it as the account's.
  return CoreError::refused(
      "this computer cannot tell yet that this stream is yours: the team server does not list the computer that made "
      "it as one of yours. Work on it there; once that computer has signed in to the team server again, this one can "
      "too");
}

void add_changed(std::vector<std::string>& changed, std::string_view id) {
  for (const auto& c : changed) {
    if (c == id) return;
  }
  changed.emplace_back(id);
}

}  // namespace lib
}  // namespace cv::core
