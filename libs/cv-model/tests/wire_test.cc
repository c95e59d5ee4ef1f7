// The wire form: exact bytes across, strict base64, and its error texts.
#include "cv/model/wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace cv::model {
namespace {

using testing::hex;

// Sets no field that describes a payload, so CarriesTheExactBytes can expect matches_payload to be
// false for the payload it attaches.
Event sample_event() {
  Header h;
  h.stream.bytes[0] = 1;
  h.device_seq = 1;
  h.author = "me";
  h.kind = KnownKind::Chat;
  return Header::encode(h);
}

TEST(Base64, CanonicalFormOnly) {
  EXPECT_EQ(base64_encode({}), "");
  EXPECT_EQ(base64_encode(hex("66")), "Zg==");
  EXPECT_EQ(base64_encode(hex("66 6f")), "Zm8=");
  EXPECT_EQ(base64_encode(hex("66 6f 6f")), "Zm9v");
  EXPECT_EQ(base64_encode(hex("fb ff")), "+/8=");
  // Each accepted text must encode back to itself, so one byte string has exactly one spelling.
  for (const char* good : {"", "Zg==", "Zm8=", "Zm9v", "+/8="}) {
    auto b = base64_decode(good);
    ASSERT_TRUE(b.has_value()) << good;
    EXPECT_EQ(base64_encode(*b), good);
  }
  // Bits left over before the padding must be zero: "Zg==" ends in g = 32 (100000), whose low four
  // bits are spare, while h = 33 in "Zh==" sets one of them and would be a second spelling of 66.
  // The other texts have missing, surplus or misplaced padding, whitespace, or characters outside
  // the standard alphabet, bytes above 127 included.
  for (const char* bad :
       {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm\n9v",
        "-_8=", "Zg==Zg==", "Zm9v====", "====", "Z===", "Zm9v!", "\xff\xff\xff+", "Zg=a", "Z=g="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(WireEvent, CarriesTheExactBytes) {
  const Event e = sample_event();
  const Bytes payload = {1, 2, 3};
  const WireEvent w = WireEvent::from_event(e, payload);
  const auto json = w.to_json();
  EXPECT_EQ(json.dump(), "{\"header\":\"" + w.header + "\",\"payload\":\"AQID\"}");
  auto parsed = WireEvent::from_json(json);
  ASSERT_TRUE(parsed.has_value());
  auto back = parsed->decode();
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back->event.id(), e.id());
  EXPECT_EQ(back->event.bytes(), e.bytes());
  EXPECT_EQ(back->payload, payload);

  // the payload is not checked against the header here
  EXPECT_FALSE(back->event.header().matches_payload(payload));
}

TEST(WireEvent, NoPayload) {
  const WireEvent w = WireEvent::from_event(sample_event());
  EXPECT_EQ(w.to_json().dump(), "{\"header\":\"" + w.header + "\",\"payload\":null}");
  // A missing payload key reads the same as an explicit null; the header is required and must be a
  // string.
  auto absent = WireEvent::from_json(nlohmann::json{{"header", w.header}});
  ASSERT_TRUE(absent.has_value());
  auto back = absent->decode();
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->payload.has_value());
  EXPECT_FALSE(WireEvent::from_json(nlohmann::json{{"payload", nullptr}}).has_value());
  EXPECT_FALSE(WireEvent::from_json(nlohmann::json{{"header", 5}}).has_value());
}

TEST(WireEvent, ErrorTexts) {
  const WireEvent good = WireEvent::from_event(sample_event(), Bytes{0xfb, 0xff});
  // This case needs a header whose base64 ends in padding; without any, the stripped text would
  // equal the good one and decode.
  std::string unpadded = good.header;
  while (unpadded.back() == '=') unpadded.pop_back();
  struct Case {
    WireEvent wire;
    std::string text;
  };
  // Header::encode writes version 2 without complaint, so the refusal comes from decode.
  Header v2;
  v2.v = 2;
  // The last case has both parts bad and expects the header's text, which pins the order: header
  // first, then payload.
  const std::vector<Case> cases = {
      {{unpadded, std::nullopt}, "invalid base64 in header"},
      {{good.header.substr(0, 4) + "\n" + good.header.substr(4), std::nullopt},
       "invalid base64 in header"},
      {{base64_encode(hex("80")), std::nullopt},
       "undecodable event header: header decode failed: Semantic(None, \"invalid type: sequence, "
       "expected map\")"},
      {{base64_encode(Header::encode(v2).bytes()), std::nullopt},
       "undecodable event header: unsupported header version 2"},
      {{good.header, "-_8="}, "invalid base64 in payload"},
      {{"!!!!", "-_8="}, "invalid base64 in header"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = cases[i].wire.decode();
    // Must stop the test here, since r.error() below is only meaningful for a failed result.
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error().to_string(), cases[i].text) << i;
  }
  // The same two bytes as the refused "-_8=", so that case differs from a good payload in its
  // alphabet alone.
  EXPECT_EQ(*good.payload, "+/8=");
}

}  // namespace
}  // namespace cv::model
