#include "cv/agent/catalog/agents_file.h"

#include <fmt/format.h>

#include "records.h"

namespace cv::agent::catalog {

namespace {

using strict::Doc;
using strict::Node;
using ojson = nlohmann::ordered_json;

Result<Launch, std::string> read_launch(const Doc& doc, const Node& v) {
  CV_TRY(strict::expect(doc, v, Node::Type::Object));
  const Node* kind = nullptr;
  for (std::size_t i = 0; i < v.keys.size(); ++i) {
    if (v.keys[i] != "kind") continue;
    if (kind) return cv::err(doc.fail("duplicate field `kind`", v.key_ends[i]));
    kind = &v.items[i];
  }
  if (!kind) return cv::err(doc.fail("missing field `kind`", v.end));
  if (kind->type != Node::Type::String)
    return cv::err(doc.fail(
        fmt::format("invalid type: {}, expected a string", strict::describe(*kind)), kind->end));
  const std::string& k = kind->string;
  if (k == "npx" || k == "uvx") {
    CV_TRY_ASSIGN(auto p, records::read_package(doc, v, true));
    if (k == "npx") return Launch{Launch::Npx{std::move(p)}};
    return Launch{Launch::Uvx{std::move(p)}};
  }
  if (k == "binary") {
    CV_TRY_ASSIGN(auto b, records::read_binary(doc, v, true));
    return Launch{Launch::BinaryLaunch{std::move(b)}};
  }
  if (k == "command") {
    CV_TRY_ASSIGN(auto f, strict::gather(doc, v, "Command",
                                         {{"kind", true}, {"program", true}, {"args", false}, {"env", false}}));
    Launch::Command c;
    CV_TRY_ASSIGN(auto program, strict::text(doc, f[1], false));
    c.program = std::move(*program);
    CV_TRY_ASSIGN(c.args, strict::texts(doc, f[2]));
    CV_TRY_ASSIGN(c.env, strict::text_map(doc, f[3]));
    return Launch{std::move(c)};
  }
  return cv::err(doc.fail(fmt::format("unknown variant `{}`, expected one of `npx`, `uvx`, "
                                      "`binary`, `command`",
                                      k),
                          kind->end));
}

Result<AddedAgent, std::string> read_agent(const Doc& doc, const Node& v) {
  CV_TRY_ASSIGN(auto f, strict::gather(doc, v, "AddedAgent",
                                       {{"id", true}, {"name", true}, {"registryVersion", false}, {"launch", true}}));
  AddedAgent a;
  CV_TRY_ASSIGN(auto id, strict::text(doc, f[0], false));
  CV_TRY_ASSIGN(auto name, strict::text(doc, f[1], false));
  a.id = std::move(*id);
  a.name = std::move(*name);
  CV_TRY_ASSIGN(a.registry_version, strict::text(doc, f[2], true));
  CV_TRY_ASSIGN(a.launch, read_launch(doc, *f[3]));
  return a;
}

ojson launch_json(const Launch& launch) {
  ojson out = ojson::object();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Launch::Npx>) {
          out["kind"] = "npx";
          records::write_package(k.package, out);
        } else if constexpr (std::is_same_v<K, Launch::Uvx>) {
          out["kind"] = "uvx";
          records::write_package(k.package, out);
        } else if constexpr (std::is_same_v<K, Launch::BinaryLaunch>) {
          out["kind"] = "binary";
          records::write_binary(k.binary, out);
        } else {
          out["kind"] = "command";
          out["program"] = k.program;
          out["args"] = k.args;
          out["env"] = records::env_json(k.env);
        }
      },
      launch.kind);
  return out;
}

}  // namespace

Result<std::vector<AddedAgent>, std::string> read_agents_file(std::string_view text) {
  CV_TRY_ASSIGN(auto doc, strict::parse(text));
  CV_TRY(strict::expect(doc, doc.root, Node::Type::Array));
  std::vector<AddedAgent> out;
  out.reserve(doc.root.items.size());
  for (const Node& item : doc.root.items) {
    CV_TRY_ASSIGN(auto a, read_agent(doc, item));
    out.push_back(std::move(a));
  }
  CV_TRY(doc.expect_end());
  return out;
}

std::string write_agents_file(const std::vector<AddedAgent>& agents) {
  ojson list = ojson::array();
  for (const AddedAgent& a : agents) {
    ojson o = ojson::object();
    o["id"] = a.id;
    o["name"] = a.name;
    o["registryVersion"] = a.registry_version ? ojson(*a.registry_version) : ojson(nullptr);
    o["launch"] = launch_json(a.launch);
    list.push_back(std::move(o));
  }
  return records::dump(list, 2);
}

}  // namespace cv::agent::catalog
