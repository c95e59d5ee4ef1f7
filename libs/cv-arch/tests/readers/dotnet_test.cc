/*
 * Feeds small in-memory trees of MSBuild files to dotnet::read and checks the modules, edges,
 * places, registry uses and owners that come back. project() wraps a body in a project element and
 * kind_of() reduces a whole read to one module kind, so the kind rules can be checked one case at
 * a time. The later tests each build one larger tree in which files that must count stand beside
 * near misses that must not, and compare the complete result lists, so an extra entry fails as
 * surely as a missing one.
 */
#include <gtest/gtest.h>

#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

std::string project(const std::string& body, const std::string& sdk = "Microsoft.NET.Sdk") {
  return "<Project Sdk=\"" + sdk + "\">\n" + body + "</Project>\n";
}

// Reads the files and takes the kind of the last module. With no module it returns example, a kind
// that no case here expects, so a project that was not read at all fails its check instead of
// passing by chance.
ModuleKind kind_of(const std::vector<testing::File>& files) {
  const auto r = dotnet::read(state(files));
  return r.modules.empty() ? ModuleKind::example : r.modules.back().kind;
}

TEST(DotnetReader, KindsFromPropertiesPackagesAndSdks) {
  const std::string pg = "<PropertyGroup>";
  // The value is matched in any case: "True" counts as true.
  EXPECT_EQ(kind_of({{"T.csproj", project(pg + "<IsTestProject>True</IsTestProject></PropertyGroup>")}}),
            ModuleKind::test);
  // A false IsTestProject does not settle the matter: ProjectType is still looked at, and "TEST"
  // matches despite its case.
  EXPECT_EQ(kind_of({{"T.csproj", project(pg + "<IsTestProject>false</IsTestProject><ProjectType>TEST</ProjectType>"
                                                "</PropertyGroup>")}}),
            ModuleKind::test);
  // A reference to a test framework alone does not turn this project into a test.
  EXPECT_EQ(kind_of({{"T.csproj", project(pg + "<IsTestProject>false</IsTestProject></PropertyGroup>"
                                                "<ItemGroup><PackageReference Include=\"xunit\"/></ItemGroup>")}}),
            ModuleKind::library);
  // Properties are expanded before the package name is compared: $(TestSdk) becomes
  // Microsoft.NET.Test.Sdk, and that package makes a test even though IsTestProject is false.
  EXPECT_EQ(kind_of({{"T.csproj", project(pg + "<TestSdk>Microsoft.NET.Test.Sdk</TestSdk></PropertyGroup>"
                                                "<ItemGroup><PackageReference Include=\"$(TestSdk)\"/></ItemGroup>")}}),
            ModuleKind::test);
  EXPECT_EQ(kind_of({{"T.csproj", project("<ItemGroup><PackageReference Include=\"NUnit3TestAdapter\"/></ItemGroup>")}}),
            ModuleKind::library);
  EXPECT_EQ(kind_of({{"A.csproj", project("", "Microsoft.NET.Sdk.Web/8.0.0")}}), ModuleKind::app);
  // The SDK's name before any "/", trimmed and in any case; only the three
  // application SDKs make an app.
  for (const auto& [sdk, kind] : std::vector<std::pair<std::string, ModuleKind>>{
           {" Microsoft.NET.Sdk.Web/8.0.0 ", ModuleKind::app},
           {"MICROSOFT.NET.SDK.WORKER", ModuleKind::app},
           {"Microsoft.NET.Sdk.Razor", ModuleKind::library},
           {"Microsoft.NET.Sdk.WebX", ModuleKind::library},
           {"Microsoft.NET.Sdk/Microsoft.NET.Sdk.Web", ModuleKind::library}})
    EXPECT_EQ(kind_of({{"A.csproj", project("", sdk)}}), kind) << sdk;
  // The Sdk attribute can hold a list split at ";". One application SDK is enough, here the second
  // entry.
  EXPECT_EQ(kind_of({{"A.csproj", project("", "Microsoft.NET.Sdk;Microsoft.NET.Sdk.Worker")}}), ModuleKind::app);
  // An Sdk element inside the project counts like the attribute, but the Sdk of an Import, in the
  // next case, does not.
  EXPECT_EQ(kind_of({{"A.csproj", "<Project><Sdk Name=\"Microsoft.NET.Sdk.BlazorWebAssembly\"/></Project>"}}),
            ModuleKind::app);
  EXPECT_EQ(kind_of({{"A.csproj", "<Project><ImportGroup><Import Sdk=\"Microsoft.NET.Sdk.Web\"/></ImportGroup></Project>"}}),
            ModuleKind::library);
  EXPECT_EQ(kind_of({{"Directory.Build.props", "<Project><PropertyGroup><OutputType>Exe</OutputType></PropertyGroup></Project>"},
                     {"src/A/A.csproj", project("", "Microsoft.NET.Sdk.Web")}}),
            ModuleKind::app);
  // An explicit OutputType wins over the SDK: Library keeps a web project from being an app.
  EXPECT_EQ(kind_of({{"A.csproj", project("<PropertyGroup><OutputType>Library</OutputType></PropertyGroup>",
                                          "Microsoft.NET.Sdk.Web")}}),
            ModuleKind::library);
}

TEST(DotnetReader, ReferencesByPathAndNameWithPlaces) {
  // App names Lib twice and Gen twice, and each pair must end as one edge. The list "App.csproj;;
  // ..\Gen\Gen.csproj " is split at ";": the reference to itself and the empty entry give nothing,
  // and the last entry is trimmed. Backslashes work as separators, so ..\Gen from src/App is
  // src/Gen.
  const auto input = state({
      {"src/App/App.csproj",
       project("  <ItemGroup>\n    <ProjectReference Include=\"..\\Lib\\Lib.csproj\" />\n"
               "    <ProjectReference Include=\"..\\Lib\\Lib.csproj\" />\n"
               "    <ProjectReference Include=\"App.csproj;;  ..\\Gen\\Gen.csproj \" />\n"
               "    <ProjectReference Include=\"..\\Gen\\Gen.csproj\" OutputItemType=\"Analyzer\" />\n"
               "    <PackageReference Include=\"core.utils\" />\n"
               "    <PackageReference Include=\"Shared\" />\n"
               "    <PackageReference Include=\"Newtonsoft.Json\" />\n  </ItemGroup>\n")},
      {"src/Lib/Lib.csproj", project("<PropertyGroup><AssemblyName>Core.Utils</AssemblyName></PropertyGroup>")},
      {"src/Gen/Gen.csproj", project("<PropertyGroup><AssemblyName>Shared</AssemblyName></PropertyGroup>")},
      {"src/Other/Other.csproj", project("<PropertyGroup><PackageId>Shared</PackageId></PropertyGroup>")},
      {"src/Broken/Broken.csproj", "<Project>"},
      {"src/App/obj/Gen.csproj", project("")},
      {"build/common.props", project("")},
  });
  const auto r = dotnet::read(input);
  // Modules come in the order of their ids. The unclosed src/Broken project, the one under obj and
  // the plain props file give no module.
  EXPECT_EQ(module_ids(r.modules), (Strings{"dotnet:src/App#App.csproj", "dotnet:src/Gen#Gen.csproj",
                                            "dotnet:src/Lib#Lib.csproj", "dotnet:src/Other#Other.csproj"}));
  EXPECT_EQ(r.modules[0].name, "App");
  // Edges follow the order of the references, so Lib stands before Gen. Package names that equal
  // an AssemblyName or PackageId in the tree, such as "core.utils" and "Shared", add no edge, so
  // Other gets none.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"dotnet:src/App#App.csproj>dotnet:src/Lib#Lib.csproj",
                                          "dotnet:src/App#App.csproj>dotnet:src/Gen#Gen.csproj"}));
  EXPECT_EQ(r.places.at("dotnet:src/App#App.csproj>dotnet:src/Lib#Lib.csproj"),
            (Place{"src/App/App.csproj", 3, "<ProjectReference Include=\"..\\Lib\\Lib.csproj\" />"}));
}

// A PackageReference names a package of the registry, its version given by
// itself, centrally in Directory.Packages.props or not at all: no edge to the
// project of the same name in the tree, though its uses stay declared. A
// ProjectReference joins the project.
TEST(DotnetReader, PackageReferencesComeFromTheRegistry) {
  // Each package shows another way to give a version: Lib.Core centrally, Lib.Tools by attribute,
  // Lib.Web by a VersionOverride element and Lib.Data not at all. All four have a project of the
  // same name under src, so a match by name would show up as an edge.
  const auto input = state({
      {"Directory.Packages.props",
       "<Project><PropertyGroup><ManagePackageVersionsCentrally>true</ManagePackageVersionsCentrally>"
       "</PropertyGroup><ItemGroup><PackageVersion Include=\"Lib.Core\" Version=\"2.1.0\" />"
       "</ItemGroup></Project>"},
      {"samples/App/App.csproj",
       project("<ItemGroup><PackageReference Include=\"Lib.Core\" />"
               "<PackageReference Include=\"Lib.Tools\" Version=\"1.0.0\" />"
               "<PackageReference Include=\"Lib.Web\"><VersionOverride>3.0.0</VersionOverride></PackageReference>"
               "<PackageReference Include=\"Lib.Data\" />"
               "<ProjectReference Include=\"..\\..\\src\\Lib.Util\\Lib.Util.csproj\" /></ItemGroup>")},
      {"src/Lib.Core/Lib.Core.csproj", project("")},
      {"src/Lib.Tools/Lib.Tools.csproj", project("")},
      {"src/Lib.Web/Lib.Web.csproj", project("")},
      {"src/Lib.Data/Lib.Data.csproj", project("")},
      {"src/Lib.Util/Lib.Util.csproj", project("")},
  });
  const auto r = dotnet::read(input);
  EXPECT_EQ(edge_texts(r.edges), (Strings{"dotnet:samples/App#App.csproj>dotnet:src/Lib.Util#Lib.Util.csproj"}));
  // The uses still point at the ids of the projects with the same names, in the order in which App
  // declares them.
  EXPECT_EQ(edge_texts(r.registry_uses),
            (Strings{"dotnet:samples/App#App.csproj>dotnet:src/Lib.Core#Lib.Core.csproj",
                     "dotnet:samples/App#App.csproj>dotnet:src/Lib.Tools#Lib.Tools.csproj",
                     "dotnet:samples/App#App.csproj>dotnet:src/Lib.Web#Lib.Web.csproj",
                     "dotnet:samples/App#App.csproj>dotnet:src/Lib.Data#Lib.Data.csproj"}));
}

TEST(DotnetReader, DirectoryBuildFilesImportsAndConditions) {
  // The nearest props file imports the one above it, which sets Configuration to Debug; the
  // condition on 'DEBUG' then holds because case is ignored. Name grows from empty to "x" and then
  // "xx", which leads the reference to libs/xx/xx.csproj. The group whose condition uses "and" is
  // not applied: otherwise Name would be "dropped" and that edge would be lost. a.props and
  // b.props import each other, so reading must stop at a file that is already being imported.
  const auto input = state({
      {"Directory.Build.props",
       "<Project><PropertyGroup><Root>r</Root><Configuration>Debug</Configuration></PropertyGroup></Project>"},
      {"src/Directory.Build.props",
       "<Project>\n<Import Project=\"$([MSBuild]::GetPathOfFileAbove('Directory.Build.props', "
       "'$(MSBuildThisFileDirectory)../'))\" />\n"
       "<ItemGroup><ProjectReference Include=\"../../libs/Lib/Lib.csproj\" /></ItemGroup>\n"
       "<ItemGroup><ProjectReference Include=\"$(MSBuildThisFileDirectory)../libs/Shared/Shared.csproj\" /></ItemGroup>\n"
       "<Import Project=\"a.props\" /></Project>"},
      {"src/a.props", "<Project><Import Project=\"b.props\" /><PropertyGroup><A>1</A></PropertyGroup></Project>"},
      {"src/b.props", "<Project><Import Project=\"a.props\" /></Project>"},
      {"src/App/App.csproj",
       project("<PropertyGroup Condition=\"'$(Configuration)' == 'DEBUG'\"><Name>$(Name)x</Name>"
               "<Name>$(Name)x</Name></PropertyGroup>\n"
               "<PropertyGroup Condition=\"'a'=='a' and 'b'=='b'\"><Name>dropped</Name></PropertyGroup>\n"
               "<PropertyGroup><Late>$(Defined)</Late><Defined>d</Defined>"
               "<Odd Condition=\"'$(Configuration|Platform)' == ''\">x</Odd></PropertyGroup>\n"
               "<ItemGroup><ProjectReference Include=\"../../libs/$(Name)/$(Name).csproj\" /></ItemGroup>")},
      {"libs/Lib/Lib.csproj", project("")},
      {"src/App/Lib/Lib.csproj.bak", project("")},
      {"libs/Shared/Shared.csproj", project("")},
      {"libs/xx/xx.csproj", project("")},
  });
  const auto r = dotnet::read(input);
  const std::string app = "dotnet:src/App#App.csproj";
  // The props' relative reference resolves from the project's folder, the
  // one written with the props' own directory from there.
  EXPECT_EQ(edge_texts(r.edges), (Strings{app + ">dotnet:libs/Lib#Lib.csproj", app + ">dotnet:libs/Shared#Shared.csproj",
                                          app + ">dotnet:libs/xx#xx.csproj"}));
  // A reference in an imported file is placed in that file.
  EXPECT_EQ(r.places.at(app + ">dotnet:libs/Shared#Shared.csproj").path, "src/Directory.Build.props");
}

TEST(DotnetReader, CompileItemsOutsideTheProjectFolderGiveOwners) {
  // The second list holds paths without texts; the Compile patterns are matched against such
  // paths. Util.cs is named once directly and once by ..\Shared\*.cs, which does not reach down to
  // sub/More.cs. The pattern inside App's own folder and the missing file give nothing. The
  // Release condition does not hold, so Gen is left out, while the Exists condition does not keep
  // Deep out.
  auto input = state({
      {"src/App/App.csproj",
       project("<ItemGroup><Compile Include=\"..\\Shared\\Util.cs\" /><Compile Include=\"..\\Shared\\*.cs\" />"
               "<Compile Include=\"**\\*.cs\" /><Compile Include=\"..\\Missing.cs\" /></ItemGroup>"
               "<ItemGroup Condition=\"'$(Configuration)' == 'Release'\"><Compile Include=\"..\\Gen\\**\\*.cs\" />"
               "</ItemGroup><ItemGroup Condition=\"Exists('x')\"><Compile Include=\"..\\Deep\\**\\*.cs\" /></ItemGroup>")},
      {"src/Shared/Shared.csproj", project("")},
  },
                     {"src/Shared/Util.cs", "src/Shared/sub/More.cs", "src/Gen/G.cs", "src/Deep/a/b/D.cs",
                      "src/App/Own.cs"});
  const auto r = dotnet::read(input);
  const std::string app = "dotnet:src/App#App.csproj", shared = "dotnet:src/Shared#Shared.csproj";
  // For a file in the folder of another project, that project is listed ahead of the one that
  // links it. The pair appears twice because two items match Util.cs and repeats are kept.
  // src/Deep has no project of its own, so App stands alone there.
  EXPECT_EQ(r.owners, (std::vector<PathModule>{{"src/Shared/Util.cs", shared},
                                               {"src/Shared/Util.cs", app},
                                               {"src/Shared/Util.cs", shared},
                                               {"src/Shared/Util.cs", app},
                                               {"src/Deep/a/b/D.cs", app}}));
}

}  // namespace
}  // namespace cv::arch
