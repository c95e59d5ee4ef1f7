// File and commit records, the left-out `written` key and the identity key.
#include "cv/model/commit_records.h"

#include <gtest/gtest.h>

#include "cv/model/ids.h"
#include "record_codec.h"
#include "test_util.h"

namespace cv::model {

// CommitObserved as builds before the undone mark read it (its identity,
// which these records leave null, aside).
struct OlderCommitObserved {
  std::string sha;
  std::string subject;
  std::optional<std::string> branch;
  std::string relation;
  std::optional<std::string> submodule;
};

namespace detail {
// The schema names neither `identity` nor `undone`, so decoding a current CommitObserved through
// it works only while keys outside a schema are skipped. The `opt` members read a null as an empty
// optional, which `submodule` relies on in the undone record below.
CV_MODEL_SCHEMA(OlderCommitObserved, req("sha", &OlderCommitObserved::sha),
                req("subject", &OlderCommitObserved::subject), opt("branch", &OlderCommitObserved::branch),
                req("relation", &OlderCommitObserved::relation),
                opt("submodule", &OlderCommitObserved::submodule));
}  // namespace detail

namespace {

using namespace testing;

// The patch is set here although `key()` leaves it out, so the key test can change it and expect
// the same key.
const CommitIdentity kIdentity{"a@b.c", 1700000000, std::string(32, 'f'), "p1"};

// The records come in pairs, one with the optional members filled and one with them empty, so that
// both the value and the null form of a member go through encode and decode.
TEST(CommitRecords, RoundTrips) {
  expect_round_trip(FileChange{"t", "new.txt", "old.txt", "R", "b1", "b2", "agent"});
  expect_round_trip(
      FileChange{std::nullopt, "a.txt", std::nullopt, "A", std::nullopt, "b", "human"});
  expect_round_trip(HumanEdit{"s1", "s2", {"a.txt", "b.txt"}});
  expect_round_trip(HumanEdit{"s1", "s2"});
  expect_round_trip(HeadMoved{"a", "b", "main", {"abc123 subject"}});
  // A default HeadMoved has no ends, no branch and no commits, and must still come back equal.
  expect_round_trip(HeadMoved{});
  expect_round_trip(CommitObserved{"sha", "subj", "main", "merged", "sub/mod", kIdentity});
  expect_round_trip(
      CommitObserved{"sha", "subj", std::nullopt, "never_written", std::nullopt, std::nullopt});
  // The authored time is signed: -5, a moment before 1970, has to survive as a CBOR negative
  // integer.
  expect_round_trip(
      Rewrite{{"o1", "o2"}, "n", "subj", "squash", CommitIdentity{"x", -5, "m", std::nullopt}});
}

// `written` is the one list here that vanishes when empty, so the map head has to count the
// entries really written: 0xa2 for two without it, 0xa3 for three with it.
TEST(CommitRecords, WrittenIsLeftOutWhenEmpty) {
  const Bytes empty = event::encode_payload(HumanEdit{"s1", "s2"});
  EXPECT_EQ(empty,
            cat({hex("a2"), txt("snapshot_before"), txt("s1"), txt("snapshot_after"), txt("s2")}));
  // With one path the key comes last, followed by 0x81, an array of one, and the text itself.
  const Bytes one = event::encode_payload(HumanEdit{"s1", "s2", {"p"}});
  EXPECT_EQ(one, cat({hex("a3"), txt("snapshot_before"), txt("s1"), txt("snapshot_after"),
                      txt("s2"), txt("written"), hex("81"), txt("p")}));
  // A writer may still spell out the empty list as 0x80. It reads as the same record, and encoding
  // that record again drops the key, so the bytes go back to the two-entry form.
  auto read = event::decode_payload<HumanEdit>(map_of(
      {{"snapshot_before", txt("s1")}, {"snapshot_after", txt("s2")}, {"written", hex("80")}}));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(event::encode_payload(*read), empty);
}

// Unlike `written`, these entries stay in the map when they hold nothing: an empty list is written
// as 0x80 and an absent value as the null 0xf6.
TEST(CommitRecords, FixedEntriesAreAlwaysWritten) {
  const Bytes moved = event::encode_payload(HeadMoved{});
  // Nine bytes are the text head, the seven letters of `commits` and the empty array. The
  // `identity` check below takes ten in the same way, for eight letters and a null.
  EXPECT_EQ(Bytes(moved.end() - 9, moved.end()), cat({txt("commits"), hex("80")}));
  const Bytes observed = event::encode_payload(CommitObserved{"s", "x", {}, "created"});
  EXPECT_EQ(Bytes(observed.end() - 10, observed.end()), cat({txt("identity"), hex("f6")}));
  const Bytes identity = event::encode_payload(
      CommitObserved{"s", "x", {}, "created", {}, CommitIdentity{"a", -1, "m"}});
  // The nested identity is a map of four, 0xa4, because an unset patch is written as null and not
  // left out. The authored time -1 is the single byte 0x20.
  const Bytes tail = cat({txt("identity"), hex("a4"), txt("author"), txt("a"), txt("authored"),
                          hex("20"), txt("message"), txt("m"), txt("patch"), hex("f6")});
  EXPECT_EQ(Bytes(identity.end() - static_cast<long>(tail.size()), identity.end()), tail);
}

// An older build reads an undone commit as the drop it always read, and a
// drop that is no undo is written byte for byte as before.
TEST(CommitRecords, TheUndoneMarkIsOneOlderReadersSkip) {
  // The last member sets the mark. The identity stays null, so the mark is the only thing the
  // older schema has to step over that carries a value.
  const CommitObserved undone{"sha", "", "feat", "dropped", std::nullopt, std::nullopt, true};
  auto older = detail::decode_record<OlderCommitObserved>(event::encode_payload(undone));
  ASSERT_TRUE(older.ok()) << older.error().to_string();
  EXPECT_EQ(older->sha, "sha");
  EXPECT_EQ(older->relation, "dropped");
  EXPECT_EQ(older->branch, std::optional<std::string>("feat"));

  // The head 0xa6 counts six entries, so a false mark adds no key of its own. Writing it as false
  // would make the head 0xa7 and change the bytes, and with them anything hashed over the payload.
  const Bytes old_bytes = cat({hex("a6"), txt("sha"), txt("sha"), txt("subject"), txt(""), txt("branch"), txt("feat"),
                               txt("relation"), txt("dropped"), txt("submodule"), hex("f6"), txt("identity"), hex("f6")});
  EXPECT_EQ(event::encode_payload(CommitObserved{"sha", "", "feat", "dropped"}), old_bytes);
  auto read = event::decode_payload<CommitObserved>(old_bytes);
  ASSERT_TRUE(read.ok());
  // A record without the key reads as not undone, which is what keeps the old bytes decodable. The
  // next check makes sure a set mark is not lost by the current reader.
  EXPECT_FALSE(read->undone);
  EXPECT_TRUE(event::decode_payload<CommitObserved>(event::encode_payload(undone))->undone);
}

// Each case compares the whole error text, so the wording and the field that gets reported are
// both part of what is fixed here.
TEST(CommitRecords, Refusals) {
  // Only the required keys are present. The first case shows that this alone decodes, so a later
  // failure comes from the one entry a case changes.
  const Entries change = {{"path", txt("p")}, {"op", txt("M")}, {"source", txt("agent")}};
  // The identity is broken inside its own map, and the error names `author` just as it would for a
  // top-level field, with no path to the outer record.
  const Bytes no_author = map_of({{"authored", hex("01")}, {"message", txt("m")}});
  struct Case {
    std::string got, want;
  };
  // Some inputs sit close to a valid one. 0xf7 is CBOR undefined and counts as null for `turn_id`.
  // The bytes 41 70 hold the letter p, but as a byte string, so they are refused as text. The
  // authored value 1b 80 00 and so on is 2^63, one more than a signed 64-bit integer can hold,
  // hence "integer too large".
  const std::vector<Case> cases = {
      {decode_text<FileChange>(map_of(change)), "ok"},
      {decode_text<FileChange>(map_of(with(change, "turn_id", hex("f7")))), "ok"},
      {decode_text<FileChange>(map_of(with(change, "source", std::nullopt))),
       semantic("missing field `source`")},
      {decode_text<FileChange>(map_of(with(change, "path", hex("41 70")))),
       semantic("invalid type: bytes, expected string")},
      {decode_text<HeadMoved>(map_of({{"from", txt("a")}})), semantic("missing field `commits`")},
      {decode_text<HeadMoved>(map_of({{"commits", hex("a0")}})),
       semantic("invalid type: map, expected array")},
      {decode_text<CommitObserved>(map_of({{"sha", txt("s")},
                                           {"subject", txt("x")},
                                           {"relation", txt("created")},
                                           {"identity", no_author}})),
       semantic("missing field `author`")},
      {decode_text<CommitObserved>(map_of(
           {{"sha", txt("s")},
            {"subject", txt("x")},
            {"relation", txt("created")},
            {"identity",
             map_of({{"author", txt("a")}, {"authored", txt("1")}, {"message", txt("m")}})}})),
       semantic("invalid type: string, expected integer")},
      {decode_text<Rewrite>(
           map_of({{"old", hex("80")},
                   {"new", txt("n")},
                   {"subject", txt("s")},
                   {"cause", txt("amend")},
                   {"identity", map_of({{"author", txt("a")},
                                        {"authored", hex("1b 80 00 00 00 00 00 00 00")},
                                        {"message", txt("m")}})}})),
       semantic("integer too large")},
      {decode_text<Rewrite>(
           map_of({{"old", hex("80")}, {"subject", txt("s")}, {"cause", txt("amend")}})),
       semantic("missing field `new`")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(CommitIdentity, KeyAndMessageDigest) {
  // The key is author, decimal time and message joined by the byte 0x1f. The literals are split
  // because a hex escape takes in every hex digit after it: "\x1f1700000000" would be one
  // oversized escape. Before `-` or `m` no split is needed, as neither is a hex digit.
  EXPECT_EQ(kIdentity.key(),
            "a@b.c\x1f"
            "1700000000\x1f" +
                std::string(32, 'f'));
  // Two identities that differ only in their patch share a key, so whatever compares by key treats
  // them as the same commit.
  CommitIdentity other = kIdentity;
  other.patch = "different";
  EXPECT_EQ(other.key(), kIdentity.key());
  EXPECT_EQ((CommitIdentity{"a", -42, "m"}.key()), "a\x1f-42\x1fm");
  EXPECT_EQ((CommitIdentity{"a", 0, "m"}.key()),
            "a\x1f"
            "0\x1fm");
}

}  // namespace
}  // namespace cv::model
