// The team server's records read from text: the common reading rules (shown
// on Accepted, a record of a text and a u64), then one table per record
// family of text -> record or exact message with its place.
#include <gtest/gtest.h>

#include <string>

#include "cv/sync/release.h"
#include "cv/sync/wire/account.h"
#include "cv/sync/wire/browse.h"
#include "cv/sync/wire/commits.h"
#include "cv/sync/wire/downloads.h"
#include "cv/sync/wire/events.h"
#include "cv/sync/wire/live.h"
#include "cv/sync/wire/queue.h"
#include "cv/sync/wire/streams.h"

namespace cv::sync {
namespace {

// The reader's message, or "ok" when the text reads.
template <class T>
std::string outcome(std::string_view text) {
  // The error text ends with the line and column where reading stopped, and callers compare it
  // whole, so a row pins both the wording and the place of a refusal.
  auto r = wire::read_text<T>(text);
  return r ? "ok" : r.error();
}

// Both are C strings, so a row's text ends at its first zero byte; no row can hold a NUL inside
// its JSON.
struct Case {
  const char* text;
  const char* expected;  // "ok" or the whole message
};

// T appears only in the body, so each caller has to name the record it reads. EXPECT_EQ lets the
// loop go on after a failed row, and the streamed text tells which row it was.
template <class T>
void check_table(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.text), c.expected) << c.text;
}

TEST(ReadingRules, AcceptedTableShowsKeyOrderUnknownDuplicateMissingAndArrayForms) {
  check_table<Accepted>({
      {R"({"id": "e1", "serverSeq": 4, "note": {"deep": [1, 2, null]}})", "ok"},
      {R"({"serverSeq": 4, "id": "e1"})", "ok"},
      {R"({"id": "e1", "id": "e2", "serverSeq": 4})", "duplicate field `id` at line 1 column 17"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id": "e1", "serverSeq": null})", "invalid type: null, expected u64 at line 1 column 30"},
      {R"({"ID": "e1", "serverSeq": 4})", "missing field `id` at line 1 column 28"},
      {R"({"\u0069d": "e1", "serverSeq": 4})", "ok"},
      {R"(["e1", 4])", "ok"},
      {R"(["e1"])", "invalid length 1, expected struct Accepted with 2 elements at line 1 column 6"},
      {R"(["e1", 4, 5])", "trailing characters at line 1 column 11"},
      {R"(["e1", 4,])", "trailing comma at line 1 column 10"},
      {R"({"id": "e1", "serverSeq": 4,})", "trailing comma at line 1 column 29"},
      {"null", "invalid type: null, expected struct Accepted at line 1 column 4"},
      {R"({"id": "e1", "serverSeq": 4} {"id": "e1", "serverSeq": 4})", "trailing characters at line 1 column 30"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"id\": 5,\n  \"serverSeq\": 4\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
      {R"({"id": "e1", "serverSeq": 4)", "EOF while parsing an object at line 1 column 27"},
      {R"({"id" "e1"})", "expected `:` at line 1 column 7"},
      {R"({id: 1})", "key must be a string at line 1 column 2"},
      {R"({"id": "e1" "serverSeq": 4})", "expected `,` or `}` at line 1 column 13"},
      {R"({"id": "e1", "serverSeq": 4, "x": [1 2]})", "expected `,` or `]` at line 1 column 38"},
      {R"({"id": "e1", "serverSeq": 4, "x": })", "expected value at line 1 column 35"},
  });
}

TEST(ReadingRules, U64NumberRules) {
  // The value starts at column 26, so a scalar refused once it is read whole ends at 25 plus its
  // length: `-1` at 27, `true` at 29. An array is refused at its opening bracket, column 26,
  // without a look inside.
  auto seq = [](const std::string& v) { return outcome<Accepted>(R"({"id": "e", "serverSeq": )" + v + "}"); };
  EXPECT_EQ(seq("18446744073709551615"), "ok");
  EXPECT_EQ(seq("0"), "ok");
  // A negative integer has the right type but a wrong value, hence "invalid value"; the rows below
  // with a fraction or an exponent are "invalid type" even when the number is whole, as 4.0 and
  // 1e3 are.
  EXPECT_EQ(seq("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 27");
  EXPECT_EQ(seq("4.0"), "invalid type: floating point `4.0`, expected u64 at line 1 column 28");
  EXPECT_EQ(seq("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 28");
  EXPECT_EQ(seq("1e2"), "invalid type: floating point `100.0`, expected u64 at line 1 column 28");
  // This is 2^64, one more than the largest u64 accepted above. It no longer fits an integer and
  // is read as a floating point number, so the message speaks of the type and shows the rounded
  // value.
  EXPECT_EQ(seq("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 45");
  EXPECT_EQ(seq("\"4\""), "invalid type: string \"4\", expected u64 at line 1 column 28");
  EXPECT_EQ(seq("true"), "invalid type: boolean `true`, expected u64 at line 1 column 29");
  EXPECT_EQ(seq("[]"), "invalid type: sequence, expected u64 at line 1 column 26");
  // A leading zero may not be followed by another digit; the fault lies in the number's own syntax
  // and is told at that second digit, column 27.
  EXPECT_EQ(seq("01"), "invalid number at line 1 column 27");
}

TEST(ReadingRules, NestingStopsAtTheHundredTwentyEighthLevel) {
  auto nested = [](int levels) {
    // The enclosing object is the first level, so only `levels - 1` arrays go inside it:
    // `nested(127)` is the object and 126 arrays. They hang on the unknown key `x`, which shows
    // that a value nobody keeps still counts towards the limit.
    std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    return outcome<Accepted>(R"({"id": "e", "serverSeq": 1, "x": )" + inner + "}");
  };
  EXPECT_EQ(nested(127), "ok");
  // Only the 24 characters of the wording are compared, so the place where the limit struck is
  // left open.
  EXPECT_EQ(nested(128).substr(0, 24), "recursion limit exceeded");
}

TEST(ReadingRules, StringsResolveEscapesAndRefuseBadText) {
  // Gives the decoded id or the error in one string, so good and bad inputs are checked the same
  // way. `serverSeq` comes first so that the text under test is the last thing read.
  auto id = [](const std::string& v) {
    auto r = wire::read_text<Accepted>(R"({"serverSeq": 1, "id": )" + v + "}");
    return r ? r->id : r.error();
  };
  EXPECT_EQ(id(R"("a\"b\\c\n\u00e9\ud83d\ude00")"), "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(id("\"caf\xC3\xA9\""), "caf\xC3\xA9");
  // A raw control byte inside a string is refused, though the same character is allowed as an
  // escape. Here and in the next two checks only the start of the message is pinned.
  EXPECT_EQ(id("\"a\x01\"").substr(0, 19), "control character (");
  EXPECT_EQ(id("\"\xFF\"").substr(0, 26), "invalid unicode code point");
  EXPECT_EQ(id(R"("\q")").substr(0, 14), "invalid escape");
  // With no closing quote, the object's final brace is taken as part of the string, so the text
  // ends at column 28, the brace itself, and the message is about the string, not the object.
  EXPECT_EQ(id(R"("abc)"), "EOF while parsing a string at line 1 column 28");
}

TEST(EventRecords, StatePushAndPullReplies) {
  check_table<StreamState>({
      {R"({"head": 0, "devices": {}})", "ok"},
      {R"({"head": 0, "devices": []})", "invalid type: sequence, expected a map at line 1 column 24"},
      {R"({"head": 0, "devices": {"d": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"devices": {}})", "missing field `head` at line 1 column 15"},
  });
  // `devices` is a map with free keys, not a record with fixed fields, so a repeated key is no
  // error: the later `"b": 5` replaces the earlier 1.
  auto state = wire::read_text<StreamState>(R"({"head": 3, "devices": {"b": 1, "a": 2, "b": 5}})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->devices, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 5}}));

  // A rejection code is matched by exact case, so `Gap` is not `gap`. Besides the plain string, a
  // code may come as an object with the code as its one key and null as its value, as the `fork`
  // row shows.
  check_table<PushResponse>({
      {R"({"accepted": [], "duplicates": [], "rejected": []})", "ok"},
      {R"({"accepted": [], "rejected": []})", "missing field `duplicates` at line 1 column 32"},
      {R"({"accepted": [], "duplicates": [], "rejected": [{"id": "x", "code": "Gap", "message": "m"}]})",
       "unknown variant `Gap`, expected one of `gap`, `fork`, `bad_prev`, `payload_mismatch`, `wrong_stream`, "
       "`wrong_device`, `wrong_author`, `server_only`, `malformed` at line 1 column 73"},
      {R"({"accepted": [], "duplicates": [], "rejected": [{"id": "x", "code": {"fork": null}, "message": "m"}]})",
       "ok"},
      {R"({"accepted": [], "duplicates": [], "rejected": [{"id": "x", "code": 3, "message": "m"}]})",
       "expected value at line 1 column 69"},
  });
  auto push = wire::read_text<PushResponse>(
      R"({"accepted": [], "duplicates": [], "rejected": [{"id": "x", "code": "bad_prev", "message": "m"},
          {"id": "y", "code": "gap", "message": "n"}]})");
  ASSERT_TRUE(push);
  ASSERT_EQ(push->rejected.size(), 2u);
  // The text shown to people spells the code `BadPrev`, while the wire spells it `bad_prev`; the
  // two forms must not be swapped.
  EXPECT_EQ(rejected_text(push->rejected[0]), "BadPrev: m");

  // Unlike Accepted, this record has no array form. The place of an error also differs by field: a
  // second `serverSeq` is refused at its key, column 28, but a second `header` only at the closing
  // brace, column 46, and a `header` of the wrong type at the brace too.
  check_table<ServerEvent>({
      {R"({"serverSeq": 7, "header": "AAAA", "payload": null})", "ok"},
      {R"({"header": "AAAA"})", "missing field `serverSeq` at line 1 column 18"},
      {R"({"serverSeq": 7})", "missing field `header` at line 1 column 16"},
      {R"(["AAAA", 7])", "invalid type: sequence, expected struct ServerEvent at line 1 column 1"},
      {R"({"serverSeq": 7, "header": "AAAA", "extra": [1, {"a": null}]})", "ok"},
      {R"({"serverSeq": 7, "header": 5})", "invalid type: integer `5`, expected a string at line 1 column 29"},
      {R"({"serverSeq": 7, "header": "A", "header": "B"})", "duplicate field `header` at line 1 column 46"},
      {R"({"serverSeq": 7, "serverSeq": 8, "header": "A"})", "duplicate field `serverSeq` at line 1 column 28"},
  });
  // A payload given as null and one left out must read as the same event, whatever the key order;
  // both leave `event.payload` empty.
  auto a = wire::read_text<ServerEvent>(R"({"serverSeq": 7, "header": "AAAA", "payload": null})");
  auto b = wire::read_text<ServerEvent>(R"({"header": "AAAA", "serverSeq": 7})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->event.payload);

  check_table<PullResponse>({
      {R"({"events": [{"serverSeq": 1, "header": "AA=="}], "head": 1})", "ok"},
      {R"([[], 0])", "ok"},
      {R"({"events": [{"serverSeq": 1}], "head": 1})", "missing field `header` at line 1 column 28"},
  });
}

TEST(EventRecords, PushBodyAlwaysWritesThePayloadKey) {
  std::string body = push_request_body({{"SEVBRA==", std::nullopt}, {"SEVBRA==", "UEFZ"}});
  // The whole text is compared, so indentation and key order count too. An event without a payload
  // still carries `"payload": null`.
  EXPECT_EQ(body,
            "{\n  \"events\": [\n    {\n      \"header\": \"SEVBRA==\",\n      \"payload\": null\n    },\n"
            "    {\n      \"header\": \"SEVBRA==\",\n      \"payload\": \"UEFZ\"\n    }\n  ]\n}");
}

TEST(StreamRecords, RemoteStreamDefaultsOptionalsAndArrayForm) {
  // When several fields are missing, the first in the record's own order is named: without `title`
  // and `head`, it is `title`. `visibility` may be left out but not be null. In array form the
  // third place, `project`, may be null but must be present, so `["s", "t"]` stops at length 2;
  // everything after the fifth place, `updatedMs`, may be left off, and a fifteenth element is one
  // too many.
  check_table<StreamListing>({
      {R"({"streams": []})", "ok"},
      {R"({})", "missing field `streams` at line 1 column 2"},
      {R"({"streams": null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"([])", "invalid length 0, expected struct StreamListing with 1 element at line 1 column 2"},
      {R"({"streams": [{"id": "s", "title": "t", "head": 1}]})", "missing field `updatedMs` at line 1 column 49"},
      {R"({"streams": [{"id": "s", "updatedMs": 1}]})", "missing field `title` at line 1 column 40"},
      {R"({"streams": [{"id": "s", "title": "t", "head": 1, "updatedMs": 2, "visibility": null}]})",
       "invalid type: null, expected a string at line 1 column 84"},
      {R"({"streams": [{"id": "s", "title": "t", "head": 2.5, "updatedMs": 2}]})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 50"},
      {R"({"streams": [["s", "t"]]})",
       "invalid length 2, expected struct RemoteStream with 14 elements at line 1 column 23"},
      {R"({"streams": [["s", "t", null, 3, 5]]})", "ok"},
      {R"({"streams": [["s", "t", null, 3, 5, null, null, "", [], null, null, false, null, false, 1]]})",
       "trailing characters at line 1 column 89"},
  });
  auto s = wire::read_text<RemoteStream>(
      R"({"id": "s", "title": "", "head": 3, "updatedMs": 5, "owner": null, "extra": {"x": [1]}})");
  ASSERT_TRUE(s);
  // Fields not named here hold their defaults, so this also checks that a null `owner` reads as
  // none and that the unknown `extra` leaves no trace.
  EXPECT_EQ(*s, (RemoteStream{.id = "s", .head = 3, .updated_ms = 5}));
  // Writing leaves nothing out: all 14 keys appear, with null, an empty string, an empty list or
  // false where nothing was set. Their order is also the order of the array form.
  EXPECT_EQ(to_json(*s).dump(),
            R"({"id":"s","title":"","project":null,"head":3,"updatedMs":5,"owner":null,"ownerHandle":null,)"
            R"("visibility":"","members":[],"branch":null,"target":null,"landed":false,"review":null,"hidden":false})");
}

TEST(BrowseRecords, PagesHitsAndFound) {
  // `found` may be missing, in the object and as the fourth array element, but a null there is
  // refused. The length message still says 4 elements although three are enough.
  check_table<BrowsePage>({
      {R"({"streams": [], "total": 0, "more": false})", "ok"},
      {R"({"streams": [], "total": 0, "more": false, "found": null})",
       "invalid type: null, expected a sequence at line 1 column 56"},
      {R"({"streams": []})", "missing field `total` at line 1 column 15"},
      {R"([[], 0, false])", "ok"},
      {R"([[], 0])", "invalid length 2, expected struct BrowsePage with 4 elements at line 1 column 7"},
      {R"([[], 0, false, [], 1])", "trailing characters at line 1 column 20"},
      {R"({"streams": [], "total": 0, "more": false, "found": [{"stream": "s", "kind": "k"}]})",
       "missing field `snippet` at line 1 column 81"},
  });
  check_table<SearchPage>({
      {R"({"hits": [], "total": 0})", "ok"},
      {R"({})", "missing field `hits` at line 1 column 2"},
      {R"({"hits": [{"stream": "s", "kind": "k", "snippet": "x", "atMs": 1, "matches": 1, "commits": []}],
          "total": 1})",
       "invalid type: string \"s\", expected struct RemoteStream at line 1 column 24"},
      {R"({"hits": [{"stream": {"id": "s", "title": "t", "head": 1, "updatedMs": 2}, "kind": "k", "snippet": "x",
          "atMs": 1, "commits": []}], "total": 1})",
       "missing field `matches` at line 2 column 35"},
  });
}

TEST(CommitLinks, ReplyIsAnArrayOfLinks) {
  // The reply is a bare array with no object around it, so a single link that is not in a list is
  // refused at its first character.
  check_table<std::vector<CommitLink>>({
      {R"([])", "ok"},
      {R"([{"key": "k", "stream": "s", "title": "t", "x": {"y": 1}}])", "ok"},
      {R"([["k", "s", "t"]])", "ok"},
      {R"([["k", "s"]])", "invalid length 2, expected struct CommitLink with 3 elements at line 1 column 11"},
      {R"([{"key": "k", "stream": "s", "title": null}])", "invalid type: null, expected a string at line 1 column 42"},
      {R"({"key": "k", "stream": "s", "title": "t"})", "invalid type: map, expected a sequence at line 1 column 1"},
  });
  EXPECT_EQ(commit_streams_body({"abc", "x\x1fy"}), "{\n  \"keys\": [\n    \"abc\",\n    \"x\\u001fy\"\n  ]\n}");
}

TEST(QueueRecords, EntriesListingsAndLeases) {
  // `enqueuedMs` is the largest u64, so that the write at the end of this test shows the number
  // keeps every digit; a detour through a double would round it.
  const char* full = R"({"stream": "s", "owner": "o", "project": "p", "target": "t", "head": "h", "state": "waiting",
                         "enqueuedMs": 18446744073709551615})";
  auto e = wire::read_text<QueueEntry>(full);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "");
  EXPECT_FALSE(e->owner_handle);
  // The array row with eight elements reports length 12: the four places after `state`
  // (`candidate`, `base`, `after`, `branch`) may be left off, so reading first fails at the
  // thirteenth, `enqueuedMs`, with 12 places before it. The next row fills those places with nulls
  // and reads, with only the last one, `worker`, left off.
  check_table<QueueEntry>({
      {R"({"stream": "s", "title": null})", "invalid type: null, expected a string at line 1 column 29"},
      {R"({"stream": "s", "owner": "o", "project": "p", "target": "t", "head": "h", "state": "w"})",
       "missing field `enqueuedMs` at line 1 column 87"},
      {R"({"stream": "s", "owner": "o", "project": "p", "target": "t", "head": "h", "state": "w", "enqueuedMs": 1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 105"},
      {R"(["s", "", "o", null, "p", "t", "h", "w"])",
       "invalid length 12, expected struct QueueEntry with 14 elements at line 1 column 40"},
      {R"(["s", "", "o", null, "p", "t", "h", "w", null, null, null, null, 5])", "ok"},
      {R"({"stream": "s", "state": "a", "state": "b"})", "duplicate field `state` at line 1 column 37"},
  });
  check_table<QueueListing>({
      {R"({"entries": []})", "ok"},
      {R"({})", "missing field `entries` at line 1 column 2"},
      {R"({"entries": null})", "invalid type: null, expected a sequence at line 1 column 16"},
  });
  // The middle field may be left out of the object but not out of the array, where it holds its
  // place with a null; `[true]` therefore stops at length 1.
  check_table<QueueLease>({
      {R"({"mine": false, "untilMs": 0})", "ok"},
      {R"([true, null, 5])", "ok"},
      {R"([true])", "invalid length 1, expected struct QueueLease with 3 elements at line 1 column 6"},
      {R"({"mine": "yes", "untilMs": 1})", "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {R"({})", "missing field `mine` at line 1 column 2"},
  });
  // `title` was not in the input and is written as an empty string, while the missing optional
  // fields are written as null.
  EXPECT_EQ(to_json(*e).dump(),
            R"({"stream":"s","title":"","owner":"o","ownerHandle":null,"project":"p","target":"t","head":"h",)"
            R"("state":"waiting","candidate":null,"base":null,"after":null,"branch":null,)"
            R"("enqueuedMs":18446744073709551615,"worker":null})");
}

TEST(AccountRecords, AccountsTeamsAndSignInReplies) {
  // `disabled` may be left out, in the object or as the sixth array element, but may not be null.
  // With both `email` and `name` missing, the message names `email`, the earlier one.
  check_table<AccountView>({
      {R"({"id": "a", "email": "e", "handle": "h", "name": "n", "admin": false})", "ok"},
      {R"({"id": "a", "email": "e", "handle": "h", "name": "n"})", "missing field `admin` at line 1 column 53"},
      {R"({"id": "a", "handle": "h", "admin": true})", "missing field `email` at line 1 column 41"},
      {R"({"id": "a", "email": "e", "handle": "h", "name": "n", "admin": false, "disabled": null})",
       "invalid type: null, expected a boolean at line 1 column 86"},
      {R"(["a", "e", "h", "n", true])", "ok"},
      {R"(["a", "e", "h", "n"])", "invalid length 4, expected struct AccountView with 6 elements at line 1 column 20"},
  });
  // This is the wire record `cv::sync::Team`, a list of accounts with a total. One list may mix
  // accounts in array form and in object form, as the last row does; its error comes from the
  // second account, at that account's closing brace.
  check_table<Team>({
      {R"({"accounts": [], "total": 0})", "ok"},
      {R"({"accounts": []})", "missing field `total` at line 1 column 16"},
      {R"({"accounts": [], "total": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"accounts": [["a", "e", "h", "n", true], {"id": "b", "email": "e", "name": "n", "admin": true}], "total": 2})",
       "missing field `handle` at line 1 column 95"},
  });
  check_table<SignInResponse>({
      {R"({"token": "t", "account": ["a", "e", "h", "n", false]})", "ok"},
      {R"({"token": "t"})", "missing field `account` at line 1 column 14"},
  });
  // The quotes in the name make the writer escape and the reader undo it; reading the written text
  // back must give an equal account.
  AccountView account{"a", "e@x", "h", "N \"q\"", true, false};
  EXPECT_EQ(account_text(account), R"({"id":"a","email":"e@x","handle":"h","name":"N \"q\"","admin":true,"disabled":false})");
  EXPECT_EQ(*wire::read_text<AccountView>(account_text(account)), account);
  // The request is written indented, unlike `account_text`, with an unset `localName` as null and
  // the label's middle dot as plain UTF-8, not as an escape.
  EXPECT_EQ(body_text(SignInRequest{"me", "pw", "d", std::nullopt, "host · Linux"}),
            "{\n  \"login\": \"me\",\n  \"password\": \"pw\",\n  \"device\": \"d\",\n  \"localName\": null,\n"
            "  \"label\": \"host · Linux\"\n}");
}

TEST(DownloadRecords, OfferAndInstallers) {
  // Only `files` is required; the other three fields may be missing or null. In array form
  // `version` comes first, so `["1.1.0"]` fails for want of `files`, the second place. For an
  // installer with only a size, `name` is the missing field that is told.
  check_table<DownloadsView>({
      {R"({"files": []})", "ok"},
      {R"({"version": null, "files": [], "server": null, "latest": null})", "ok"},
      {R"({})", "missing field `files` at line 1 column 2"},
      {R"({"files": null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"files": [{"name": "a", "platform": "Linux"}]})", "missing field `size` at line 1 column 45"},
      {R"({"files": [{"size": 1}]})", "missing field `name` at line 1 column 22"},
      {R"({"files": [{"name": "a", "size": -1, "platform": "p"}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35"},
      {R"(["1.1.0", []])", "ok"},
      {R"(["1.1.0"])", "invalid length 1, expected struct DownloadsView with 4 elements at line 1 column 9"},
      {R"(["1.1.0", [], null, null, 5])", "trailing characters at line 1 column 27"},
  });
}

TEST(LiveMessages, TaggedAnywhereAndWrittenCompact) {
  // `type` decides which message this is but may stand anywhere, here after the fields that depend
  // on it, so the reader cannot rely on seeing it first. Writing puts it first and drops the
  // unknown `note`.
  auto changed = LiveMessage::read(R"({"head": 4, "stream": "s", "type": "changed", "note": 1})");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (LiveMessage{LiveChanged{"s", 4}}));
  EXPECT_EQ(changed->to_text(), R"({"type":"changed","stream":"s","head":4})");
  auto empty = LiveMessage::read(R"({"type": "subscribe", "streams": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (LiveMessage{LiveSubscribe{}}));
  EXPECT_EQ((LiveMessage{LiveSubscribe{{"a", "b"}}}.to_text()), R"({"type":"subscribe","streams":["a","b"]})");
  // Only the refusal is checked for these, not the wording. They cover a missing, negative, null
  // or fractional `head`, an unknown or absent `type`, a list element of the wrong type, and a
  // repeated field or `type`.
  for (const char* bad : {R"({"type": "changed", "stream": "s"})", R"({"type": "changed", "stream": "s", "head": -1})",
                          R"({"type": "changed", "stream": "s", "head": null})",
                          R"({"type": "changed", "stream": "s", "head": 1.5})", R"({"type": "other"})",
                          R"({"stream": "s", "head": 1})", R"({"type": "subscribe", "streams": [1]})",
                          R"({"type": "changed", "stream": "s", "head": 1, "head": 2})",
                          R"({"type": "changed", "type": "changed", "stream": "s", "head": 1})"})
    EXPECT_FALSE(LiveMessage::read(bad)) << bad;
  // The column is that of the closing brace, 17, not of the word `other`, which ends at 16: an
  // unknown type is told once the whole object is read.
  EXPECT_EQ(LiveMessage::read(R"({"type": "other"})").error(),
            "unknown variant `other`, expected `changed` or `subscribe` at line 1 column 17");
}

TEST(ReleaseCheckRecord, DueAtItsBoundsAndStoredForm) {
  const std::uint64_t t = 1'000'000;
  // A check time of 0 makes the record due at once, with or without a failure, even though no
  // waiting time has passed at 0 or 5 ms.
  EXPECT_TRUE((ReleaseCheck{std::nullopt, 0, false}.due(0)));
  EXPECT_TRUE((ReleaseCheck{std::nullopt, 0, true}.due(5)));
  // After a check that succeeded the wait is 604800000 ms, seven days, and after a failed one
  // 86400000 ms, one day. The bound itself counts as due: one millisecond earlier is not due, the
  // exact moment is.
  EXPECT_FALSE((ReleaseCheck{"1", t, false}.due(t + 604800000 - 1)));
  EXPECT_TRUE((ReleaseCheck{"1", t, false}.due(t + 604800000)));
  EXPECT_FALSE((ReleaseCheck{"1", t, true}.due(t + 86400000 - 1)));
  EXPECT_TRUE((ReleaseCheck{"1", t, true}.due(t + 86400000)));
  // The clock may have been set back since the check. The times are unsigned, so a plain `now -
  // checked` would wrap from -5 to a huge number and look long overdue; the record must not be due
  // here.
  EXPECT_FALSE((ReleaseCheck{"1", t, true}.due(t - 5)));
  EXPECT_EQ((ReleaseCheck{"1.1.0", 1000, true}.to_text()), R"({"latest":"1.1.0","checkedMs":1000,"failed":true})");
  EXPECT_EQ((ReleaseCheck{std::nullopt, 1000, true}.to_text()), R"({"latest":null,"checkedMs":1000,"failed":true})");
  // Only `checkedMs` is required: a missing `latest` reads as none and a missing `failed` as
  // false. The refusals below show that `checkedMs` cannot be left out, that `failed` cannot be
  // null, and that a fourth array element is too many.
  EXPECT_EQ(*wire::read_text<ReleaseCheck>(R"({"checkedMs": 5, "extra": 1})"), (ReleaseCheck{std::nullopt, 5, false}));
  EXPECT_FALSE(wire::read_text<ReleaseCheck>(R"({"latest": "1.1.0"})"));
  EXPECT_FALSE(wire::read_text<ReleaseCheck>(R"({"latest": "1.1.0", "checkedMs": 5, "failed": null})"));
  EXPECT_FALSE(wire::read_text<ReleaseCheck>(R"(["1", 5, false, 1])"));
}

}  // namespace
}  // namespace cv::sync
