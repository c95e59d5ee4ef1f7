// Hand-built module graphs and code models for the judgement's tests.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "cv/arch/code/language.h"
#include "cv/arch/code/model.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::testing {

inline Module module(std::string id, ModuleKind kind = ModuleKind::library, Ecosystem e = Ecosystem::cargo,
                     std::string name = "", std::string dir = "") {
  Module m;
  m.id = std::move(id);
  // The defaults chain, so the order of these lines matters: an empty name takes the id, and an
  // empty dir then takes the name. module("a") has "a" for all three.
  m.name = name.empty() ? m.id : std::move(name);
  m.dir = dir.empty() ? m.name : std::move(dir);
  m.kind = kind;
  m.ecosystem = e;
  return m;
}

inline Graph graph(std::vector<Module> modules, std::vector<Edge> edges = {}) {
  return Graph::make(std::move(modules), std::move(edges));
}

inline Member member(std::string name, MemberKind kind = MemberKind::method, Visibility v = Visibility::public_) {
  return Member{std::move(name), kind, v, 1, false};
}

// A code model built type by type and use by use; `done` sorts it.
struct CodeBuilder {
  // Holds entries in call order until done() is called. The references that type, file and use
  // return let a test adjust an entry, but a later call of the same method may grow the vector and
  // invalidate them.
  Code code;

  // A type "type:<module>#<qualified>" in <module>/<name>.<ext>.
  TypeEntry& type(std::string module, std::string qualified, std::size_t language = code::kJava) {
    TypeEntry t;
    t.module = module;
    t.qualified = qualified;
    // Keeps what follows the last dot: "a.b.Store" gives "Store", and a name without a dot stays
    // whole.
    t.name = qualified.substr(qualified.rfind('.') == std::string::npos ? 0 : qualified.rfind('.') + 1);
    t.key = "type:" + module + "#" + qualified;
    // Indexed by the language id, so the order has to follow code::LANGUAGES and an id must be
    // below 10.
    static const char* ext[] = {"rs", "c", "cpp", "js", "ts", "py", "java", "kt", "cs", "go"};
    t.file = module + "/" + t.name + "." + ext[language];
    t.language = static_cast<std::uint32_t>(language);
    t.family = code::LANGUAGES[language].family;
    t.line = 1;
    code.module_of_file[t.file] = module;
    code.types.push_back(std::move(t));
    return code.types.back();
  }
  NamedEntry& file(std::string module, std::string path) {
    code.module_of_file[path] = module;
    code.named.push_back({"file:" + path, path, module, 0, false});
    return code.named.back();
  }
  UseEntry& use(std::string user, std::string target, UseKind kind = UseKind::uses, std::set<How> hows = {How::code},
                std::uint32_t line = 1) {
    // The path stays empty here; done() fills it in from the user's entry, so a use may be added
    // before its user.
    code.uses.push_back({Place{"", line, std::nullopt}, std::move(user), std::move(target), std::move(hows), kind});
    return code.uses.back();
  }
  void access(const std::string& user, const std::string& type, std::string member, MemberKind kind = MemberKind::method,
              std::uint32_t line = 1) {
    code.accesses[user].push_back({Place{"", line, std::nullopt}, std::move(member), type, kind});
  }

  Code done() {
    // Works on a copy, so the builder can be extended and done() called again.
    Code c = code;
    std::stable_sort(c.types.begin(), c.types.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::stable_sort(c.named.begin(), c.named.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // Places name the user's file.
    for (UseEntry& u : c.uses)
      if (u.place.path.empty()) {
        // Types are tried before files; a user that is neither keeps an empty path.
        if (const TypeEntry* t = c.find_type(u.user)) u.place.path = t->file;
        else if (const NamedEntry* n = c.find_named(u.user)) u.place.path = n->file;
      }
    for (auto& [user, list] : c.accesses)
      for (AccessEntry& a : list)
        if (const TypeEntry* t = c.find_type(user)) a.place.path = t->file;
    std::stable_sort(c.uses.begin(), c.uses.end(),
                     [](const auto& a, const auto& b) { return std::tie(a.user, a.target) < std::tie(b.user, b.target); });
    // An index into uses ordered by target, then user. It is built after uses has its final order,
    // because it stores positions: for uses A to Z and B to Y it holds 1, 0.
    c.uses_by_target.resize(c.uses.size());
    for (std::uint32_t i = 0; i < c.uses.size(); ++i) c.uses_by_target[i] = i;
    std::stable_sort(c.uses_by_target.begin(), c.uses_by_target.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::tie(c.uses[a].target, c.uses[a].user) < std::tie(c.uses[b].target, c.uses[b].user);
    });
    return c;
  }
};

inline std::string type_key(const std::string& module, const std::string& qualified) {
  // Must stay the same format as the key CodeBuilder::type writes.
  return "type:" + module + "#" + qualified;
}

}  // namespace cv::arch::testing
