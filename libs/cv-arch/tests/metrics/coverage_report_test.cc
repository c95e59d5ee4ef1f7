/*
 * Feeds small literal reports in four formats through read_report and checks which files, line
 * hits and function fractions come out. The reader tells the format from the text alone. Report
 * paths are resolved against one shared path list, and entries that match nothing there are
 * dropped without failing the read. Accepted input goes through read, refused input through
 * failure, which hands back the error text.
 */
#include "cv/arch/metrics/coverage_report.h"

#include <gtest/gtest.h>

namespace cv::arch::coverage {
namespace {

using Lines = std::map<std::uint64_t, std::uint64_t>;
// The expected results depend on the overlaps and the order here: a.rs is also the tail of
// src/a.rs, and q/same.c has to stay behind p/same.c.
const std::vector<std::string> kPaths = {"src/a.rs", "src/lib.rs", "crates/x/src/lib.rs", "a.rs", "x/b/a.rs",
                                         "lib/pkg/mod.py", "src/main/java/com/acme/Foo.java", "Top.java",
                                         "p/same.c", "q/same.c"};

Coverage read(std::string_view text) {
  auto r = read_report(text, kPaths);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : Coverage{};
}

std::string failure(std::string_view text) {
  auto r = read_report(text, kPaths);
  // No expected error equals "(read)", so input that is wrongly accepted shows up as a mismatch.
  return r.ok() ? "(read)" : r.error();
}

TEST(CoverageReport, NormalisePath) {
  // A report path may be longer than the known one or shorter. For /home/dev/proj/src/a.rs both
  // a.rs and src/a.rs fit, and the longer wins. Letter case counts.
  const PathIndex index(kPaths);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"./src/a.rs", "src/a.rs"},
      {"././src/a.rs", "src/a.rs"},
      {"C:\\work\\proj\\src\\a.rs", "src/a.rs"},
      {"/home/dev/proj/src/a.rs", "src/a.rs"},
      {"lib.rs", "crates/x/src/lib.rs"},  // both end with /lib.rs: the longer
      {"b/a.rs", "x/b/a.rs"},
      {"same.c", "q/same.c"},  // equal length: the later one
      {"src/A.rs", std::nullopt},
      {"nothing.rs", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_path(in, index), out) << in;
}

TEST(CoverageReport, Lcov) {
  const Coverage c = read(
      "TN:unit\nDA:1,5\nSF:./src/a.rs\nDA:1,1\nDA:2,+2\nDA: 3 , 2 ,abc\nDA:4,-1\nDA:5\nDA:x,1\nFN:1,f\nend_of_record\n"
      "DA:9,9\nSF:src/a.rs\nDA:1,3\nend_of_record\nSF:src/lib.rs\nend_of_record\nSF:gone.rs\nDA:1,1\n");
  EXPECT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines.at("src/a.rs"), (Lines{{1, 4}, {2, 2}, {3, 2}}));
  const Coverage crlf = read("SF:src/a.rs\r\nDA:1,1\r\nend_of_record\r\n");
  EXPECT_EQ(crlf.lines.at("src/a.rs"), (Lines{{1, 1}}));
  const std::string none(
      "not a coverage report Corvane reads: LCOV, Cobertura XML, JaCoCo XML or Corvane's CRAP report");
  EXPECT_EQ(failure(""), none);
  EXPECT_EQ(failure(" \n\t"), none);
  EXPECT_EQ(failure(" SF:src/a.rs\nDA:1,1\n"), none);
  // A report that names only unknown files still reads, as empty coverage.
  EXPECT_TRUE(read("SF:elsewhere.rs\nDA:1,1\n").lines.empty());
}

TEST(CoverageReport, Cobertura) {
  // The source directory would turn a.rs into src/a.rs, but the bare name is itself a known path
  // and wins.
  const Coverage c = read(R"(
  <?xml version="1.0"?>
  <!DOCTYPE coverage SYSTEM "http://cobertura.sourceforge.net/xml/coverage-04.dtd">
  <coverage><sources><source/><source> /work/proj/src/ </source></sources>
    <packages><package><classes>
      <class filename="a.rs"><methods><method><lines><line number="1" hits="3"/></lines></method></methods>
        <lines><line number="1" hits="3"/><line number="2" hits="0"/><line number="x" hits="1"/></lines></class>
      <class filename="pkg/mod.py"><methods><method><lines><line number="7" hits="1"/></lines></method></methods></class>
      <class filename="main/java/com/acme/Foo.java"/>
      <class filename="gone.py"><lines><line number="1" hits="1"/></lines></class>
      <class><lines><line number="1" hits="1"/></lines></class>
    </classes></package></packages></coverage>)");
  // The method repeats line 1 of the class's own list.
  EXPECT_EQ(c.lines.at("a.rs"), (Lines{{1, 3}, {2, 0}}));
  EXPECT_EQ(c.lines.at("lib/pkg/mod.py"), (Lines{{7, 1}}));
  // Unlike an LCOV record without counts, a class without lines still registers its file.
  EXPECT_EQ(c.lines.at("src/main/java/com/acme/Foo.java"), Lines{});
  EXPECT_EQ(c.lines.size(), 3u);
  // A DOCTYPE that declares an entity is refused, while the external one above reads.
  EXPECT_TRUE(failure("<!DOCTYPE coverage [<!ENTITY x \"y\">]><coverage/>").starts_with("not XML coverage: "));
  EXPECT_TRUE(failure("<coverage>").starts_with("not XML coverage: "));
  EXPECT_EQ(failure("<html><body/></html>"), "an XML report Corvane does not read: <html>");
}

TEST(CoverageReport, JaCoCo) {
  const Coverage c = read(R"(<j:report xmlns:j="urn:x" name="r">
    <package name="com/acme"><sourcefile name="Foo.java"><line nr="3" mi="0" ci="2"/><line nr="4" mi="5" ci="0"/>
      <line nr="5"/></sourcefile><sourcefile name="Missing.java"><line nr="1" ci="1"/></sourcefile><sourcefile/></package>
    <package name=""><sourcefile name="Top.java"><line nr="1" ci="1"/></sourcefile></package>
  </j:report>)");
  EXPECT_EQ(c.lines.at("src/main/java/com/acme/Foo.java"), (Lines{{3, 2}, {4, 0}}));
  EXPECT_EQ(c.lines.at("Top.java"), (Lines{{1, 1}}));
  EXPECT_EQ(c.lines.size(), 2u);
}

TEST(CoverageReport, CrapReport) {
  // Both spellings resolve to src/a.rs, and for the same start line the later 0.75 replaces 0.5.
  // Blob keys are normalised too.
  const Coverage c = read(R"( {"functions": [{"file": "./src/a.rs", "start": 3, "coverage": 0.5},
    {"file": "src/a.rs", "start": 3, "coverage": 0.75}, {"file": "gone.rs", "start": 1, "coverage": 1.0}],
    "files": {"src\\a.rs": "abc", "gone.rs": "def"}, "commit": null, "other": 1})");
  EXPECT_TRUE(c.lines.empty());
  EXPECT_EQ(c.functions.at("src/a.rs"), (std::map<std::uint64_t, double>{{3, 0.75}}));
  EXPECT_EQ(c.blobs, (std::unordered_map<std::string, std::string>{{"src/a.rs", "abc"}}));
  EXPECT_TRUE(read(R"({"format": 1, "functions": []})").functions.empty());
  EXPECT_EQ(failure(R"({"format": 2, "functions": []})"), "a CRAP report of a newer format (2) than Corvane reads");
  // The functions list is required, and text after the closing brace fails the whole report.
  EXPECT_TRUE(failure(R"({"format": 1})").starts_with("not a CRAP report: "));
  EXPECT_TRUE(failure(R"({"functions": [] } x)").starts_with("not a CRAP report: "));
}

}  // namespace
}  // namespace cv::arch::coverage
