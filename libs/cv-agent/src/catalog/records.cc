#include "records.h"

#include "cv/agent/catalog/registry_doc.h"
#include "cv/platform/json_null.h"

namespace cv::agent::catalog::records {

namespace {

using strict::Doc;
using strict::Node;
using ojson = nlohmann::ordered_json;

Result<std::string, std::string> need_text(const Doc& doc, const Node* v) {
  CV_TRY_ASSIGN(auto t, strict::text(doc, v, false));
  return t.value_or(std::string());
}

Result<RegistryEntry, std::string> read_entry(const Doc& doc, const Node& v) {
  CV_TRY_ASSIGN(auto f, strict::gather(doc, v, "RegistryEntry",
                                       {{"id", true},
                                        {"name", true},
                                        {"version", true},
                                        {"description", false},
                                        {"repository", false},
                                        {"website", false},
                                        {"authors", false},
                                        {"license", false},
                                        {"icon", false},
                                        {"distribution", true}}));
  RegistryEntry e;
  CV_TRY_ASSIGN(e.id, need_text(doc, f[0]));
  CV_TRY_ASSIGN(e.name, need_text(doc, f[1]));
  CV_TRY_ASSIGN(e.version, need_text(doc, f[2]));
  CV_TRY_ASSIGN(e.description, need_text(doc, f[3]));
  CV_TRY_ASSIGN(e.repository, strict::text(doc, f[4], true));
  CV_TRY_ASSIGN(e.website, strict::text(doc, f[5], true));
  CV_TRY_ASSIGN(e.authors, strict::texts(doc, f[6]));
  CV_TRY_ASSIGN(e.license, strict::text(doc, f[7], true));
  CV_TRY_ASSIGN(e.icon, strict::text(doc, f[8], true));
  const Node& d = *f[9];
  CV_TRY_ASSIGN(auto df, strict::gather(doc, d, "Distribution",
                                        {{"npx", false}, {"uvx", false}, {"binary", false}}));
  for (int i = 0; i < 2; ++i) {
    const Node* p = df[i];
    if (!p || p->type == Node::Type::Null) continue;
    CV_TRY_ASSIGN(auto pkg, read_package(doc, *p));
    (i == 0 ? e.distribution.npx : e.distribution.uvx) = std::move(pkg);
  }
  if (const Node* b = df[2]) {
    CV_TRY(strict::expect(doc, *b, Node::Type::Object));
    for (std::size_t i = 0; i < b->keys.size(); ++i) {
      CV_TRY_ASSIGN(auto bin, read_binary(doc, b->items[i]));
      e.distribution.binary[b->keys[i]] = std::move(bin);
    }
  }
  return e;
}

}  // namespace

Result<Package, std::string> read_package(const Doc& doc, const Node& v, bool with_kind) {
  std::vector<const Node*> f;
  if (with_kind) {
    CV_TRY_ASSIGN(auto g, strict::gather(doc, v, "Package",
                                         {{"kind", true}, {"package", true}, {"args", false}, {"env", false}}));
    f.assign(g.begin() + 1, g.end());
  } else {
    CV_TRY_ASSIGN(auto g, strict::gather(doc, v, "Package",
                                         {{"package", true}, {"args", false}, {"env", false}}));
    f = std::move(g);
  }
  Package p;
  CV_TRY_ASSIGN(p.package, need_text(doc, f[0]));
  CV_TRY_ASSIGN(p.args, strict::texts(doc, f[1]));
  CV_TRY_ASSIGN(p.env, strict::text_map(doc, f[2]));
  return p;
}

Result<Binary, std::string> read_binary(const Doc& doc, const Node& v, bool with_kind) {
  std::vector<const Node*> f;
  if (with_kind) {
    CV_TRY_ASSIGN(auto g, strict::gather(doc, v, "Binary",
                                         {{"kind", true},
                                          {"archive", true},
                                          {"cmd", true},
                                          {"args", false},
                                          {"env", false},
                                          {"sha256", false}}));
    f.assign(g.begin() + 1, g.end());
  } else {
    CV_TRY_ASSIGN(auto g, strict::gather(doc, v, "Binary",
                                         {{"archive", true},
                                          {"cmd", true},
                                          {"args", false},
                                          {"env", false},
                                          {"sha256", false}}));
    f = std::move(g);
  }
  Binary b;
  CV_TRY_ASSIGN(b.archive, need_text(doc, f[0]));
  CV_TRY_ASSIGN(b.cmd, need_text(doc, f[1]));
  CV_TRY_ASSIGN(b.args, strict::texts(doc, f[2]));
  CV_TRY_ASSIGN(b.env, strict::text_map(doc, f[3]));
  CV_TRY_ASSIGN(b.sha256, strict::text(doc, f[4], true));
  return b;
}

Result<Registry, std::string> read_registry(const Doc& doc, const Node& v) {
  CV_TRY_ASSIGN(auto f, strict::gather(doc, v, "Registry", {{"version", true}, {"agents", true}}));
  Registry r;
  CV_TRY_ASSIGN(r.version, need_text(doc, f[0]));
  CV_TRY(strict::expect(doc, *f[1], Node::Type::Array));
  r.agents.reserve(f[1]->items.size());
  for (const Node& item : f[1]->items) {
    CV_TRY_ASSIGN(auto e, read_entry(doc, item));
    r.agents.push_back(std::move(e));
  }
  return r;
}

ojson env_json(const EnvMap& env) {
  ojson out = ojson::object();
  for (const auto& [k, v] : env) out[k] = v;  // the map is already in byte order
  return out;
}

namespace {

ojson package_json(const Package& p) {
  ojson out = ojson::object();
  write_package(p, out);
  return out;
}

}  // namespace

void write_package(const Package& p, ojson& out) {
  out["package"] = p.package;
  out["args"] = p.args;
  out["env"] = env_json(p.env);
}

void write_binary(const Binary& b, ojson& out) {
  out["archive"] = b.archive;
  out["cmd"] = b.cmd;
  out["args"] = b.args;
  out["env"] = env_json(b.env);
  if (b.sha256) out["sha256"] = *b.sha256;
}

ojson registry_json(const Registry& r) {
  ojson agents = ojson::array();
  for (const RegistryEntry& e : r.agents) {
    ojson d = ojson::object();
    d["npx"] = e.distribution.npx ? package_json(*e.distribution.npx) : ojson(nullptr);
    d["uvx"] = e.distribution.uvx ? package_json(*e.distribution.uvx) : ojson(nullptr);
    ojson bins = ojson::object();
    for (const auto& [key, b] : e.distribution.binary) {
      ojson one = ojson::object();
      write_binary(b, one);
      bins[key] = std::move(one);
    }
    d["binary"] = std::move(bins);
    ojson o = ojson::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["version"] = e.version;
    o["description"] = e.description;
    o["repository"] = platform::or_null<ojson>(e.repository);
    o["website"] = platform::or_null<ojson>(e.website);
    o["authors"] = e.authors;
    o["license"] = platform::or_null<ojson>(e.license);
    o["icon"] = platform::or_null<ojson>(e.icon);
    o["distribution"] = std::move(d);
    agents.push_back(std::move(o));
  }
  ojson out = ojson::object();
  out["version"] = r.version;
  out["agents"] = std::move(agents);
  return out;
}

std::string dump(const ojson& v, int indent) {
  return v.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace cv::agent::catalog::records

namespace cv::agent::registry {

Result<Registry, std::string> read(std::string_view text) {
  CV_TRY_ASSIGN(auto doc, catalog::strict::parse(text));
  CV_TRY_ASSIGN(auto r, catalog::records::read_registry(doc, doc.root));
  CV_TRY(doc.expect_end());
  return r;
}

std::string write(const Registry& registry) {
  return catalog::records::dump(catalog::records::registry_json(registry));
}

Result<Registry, std::string> parse(std::string_view text) {
  auto r = read(text);
  if (!r) return cv::err("the ACP registry's list does not read: " + r.error());
  return std::move(r).value();
}

}  // namespace cv::agent::registry
