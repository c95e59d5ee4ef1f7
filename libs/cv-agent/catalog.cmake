# The agent catalog: the registry document and its fetch and cache, the
# user's added agents (agents.json), downloads of binary agents, launches,
# the catalog commands, trying and signing in agents, and the agent plugin
# folder.
if(NOT TARGET cv-agent-acp)
  return()
endif()

# The built-in copy of the registry, packed with gzip into the program.
set(CV_BUILTIN_REGISTRY_JSON ${CMAKE_CURRENT_LIST_DIR}/src/catalog/builtin-registry.json)
set(CV_BUILTIN_REGISTRY_GZ ${CMAKE_CURRENT_BINARY_DIR}/builtin-registry.json.gz)
set(CV_BUILTIN_REGISTRY_CC ${CMAKE_CURRENT_BINARY_DIR}/builtin_registry_data.cc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CV_BUILTIN_REGISTRY_JSON})
# Packed again only when the document changed, so that a new configure run
# does not rebuild the program.
file(SHA256 ${CV_BUILTIN_REGISTRY_JSON} _cv_registry_hash)
if(NOT EXISTS ${CV_BUILTIN_REGISTRY_CC} OR NOT _cv_registry_hash STREQUAL "${CV_BUILTIN_REGISTRY_HASH}")
  file(ARCHIVE_CREATE OUTPUT ${CV_BUILTIN_REGISTRY_GZ} PATHS ${CV_BUILTIN_REGISTRY_JSON}
       FORMAT raw COMPRESSION GZip)
  file(READ ${CV_BUILTIN_REGISTRY_GZ} _cv_registry_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _cv_registry_bytes "${_cv_registry_hex}")
  file(WRITE ${CV_BUILTIN_REGISTRY_CC}
"// Generated from src/catalog/builtin-registry.json at configure time.
#include <cstddef>
namespace cv::agent::catalog::builtin_data {
extern const unsigned char kPacked[];
extern const std::size_t kPackedSize;
const unsigned char kPacked[] = {${_cv_registry_bytes}};
const std::size_t kPackedSize = sizeof(kPacked);
}
")
  set(CV_BUILTIN_REGISTRY_HASH ${_cv_registry_hash} CACHE INTERNAL "hash of the packed built-in registry")
endif()

# The guides of the agent plugin and the guide tool, Markdown files built
# into the program; the generated file changes only when a guide does.
set(CV_GUIDES commit-message corvane-help corvane-policy corvane-crap-setup corvane-mutation)
set(CV_GUIDE_TEXTS_CC ${CMAKE_CURRENT_BINARY_DIR}/guide_texts_data.cc)
set(_cv_guide_arrays "")
set(_cv_guide_table "")
set(_cv_guide_n 0)
foreach(_cv_guide ${CV_GUIDES})
  set(_cv_guide_file ${CMAKE_CURRENT_LIST_DIR}/src/catalog/guides/${_cv_guide}.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cv_guide_file})
  file(READ ${_cv_guide_file} _cv_guide_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _cv_guide_bytes "${_cv_guide_hex}")
  string(APPEND _cv_guide_arrays "const unsigned char kText${_cv_guide_n}[] = {${_cv_guide_bytes}0x00};\n")
  string(APPEND _cv_guide_table
    "    {\"${_cv_guide}\", {reinterpret_cast<const char*>(kText${_cv_guide_n}), sizeof(kText${_cv_guide_n}) - 1}},\n")
  math(EXPR _cv_guide_n "${_cv_guide_n} + 1")
endforeach()
file(WRITE ${CV_GUIDE_TEXTS_CC}.new
"// Generated from src/catalog/guides/*.md at configure time.
#include \"guide_texts.h\"
namespace cv::agent::catalog::guide_texts {
namespace {
${_cv_guide_arrays}}  // namespace
const Guide kGuides[] = {
${_cv_guide_table}};
const std::size_t kGuideCount = ${_cv_guide_n};
}  // namespace cv::agent::catalog::guide_texts
")
configure_file(${CV_GUIDE_TEXTS_CC}.new ${CV_GUIDE_TEXTS_CC} COPYONLY)

file(GLOB CV_AGENT_CATALOG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/catalog/*.cc)
add_library(cv-agent-catalog STATIC ${CV_AGENT_CATALOG_SOURCES} ${CV_BUILTIN_REGISTRY_CC} ${CV_GUIDE_TEXTS_CC})
target_include_directories(cv-agent-catalog PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_include_directories(cv-agent-catalog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/catalog)
target_link_libraries(cv-agent-catalog
  PUBLIC cv-agent-acp nlohmann_json::nlohmann_json fmt::fmt
  PRIVATE cv-sync OpenSSL::Crypto LibArchive::LibArchive Boost::headers ICU::uc)
cv_warnings(cv-agent-catalog)
target_link_libraries(cv-agent INTERFACE cv-agent-catalog)

file(GLOB CV_AGENT_CATALOG_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/catalog/*_test.cc)
if(CV_AGENT_CATALOG_TESTS)
  cv_test(cv-agent-catalog-tests
    SOURCES ${CV_AGENT_CATALOG_TESTS}
    LIBS cv-agent-catalog LibArchive::LibArchive Boost::headers)
  # The scripted test agent is packed into the test archives as the agent.
  add_dependencies(cv-agent-catalog-tests cv-fake-acp-agent)
  target_compile_definitions(cv-agent-catalog-tests PRIVATE
    CV_FAKE_AGENT_PROGRAM="$<TARGET_FILE:cv-fake-acp-agent>")
endif()

cv_bench(cv-agent-catalog-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/registry_bench.cc LIBS cv-agent-catalog)
