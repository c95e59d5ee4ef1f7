// The catalog that tools/list answers: the same 22 tools for every session,
// in a fixed order. The descriptions are the agent's contract with the
// handlers, which apply the defaults and limits they state.
#include "cv/core/mcp/tools.h"

namespace cv::core::mcp {

namespace {

// A JSON array in a raw string, so quotes need no C++ escaping and the backslashes in
// mark_detour's lesson example reach the JSON parser as written. The compiler does not check the
// JSON: a stray comma builds and fails only when tool_catalog parses it. Each entry has a name, a
// description and an inputSchema. Arguments missing from required are optional, and their defaults
// stand only in the prose, as with read_stream's 60 events, so a default changed in a handler must
// be changed here too. Rules between arguments, such as needs_author being for pending verdicts,
// are also prose only.
constexpr const char* catalog_text = R"json([
  {
    "description": "This Corvane stream: id, title, the branch it follows and its target, the checkout, the commits linked to it, and teammates' requests still waiting.",
    "inputSchema": {
      "properties": {},
      "type": "object"
    },
    "name": "stream_info"
  },
  {
    "description": "The project's streams, with their branches and whether they landed.",
    "inputSchema": {
      "properties": {},
      "type": "object"
    },
    "name": "list_streams"
  },
  {
    "description": "The history of a stream of this project: prompts, answers, tool calls, comments and notes, one line each, latest last.",
    "inputSchema": {
      "properties": {
        "around": {
          "description": "An event id, such as one search_streams found: the events around it instead of the latest.",
          "type": "string"
        },
        "limit": {
          "description": "How many events (default 60).",
          "type": "integer"
        },
        "stream": {
          "description": "A stream id; this stream when left out.",
          "type": "string"
        }
      },
      "type": "object"
    },
    "name": "read_stream"
  },
  {
    "description": "Finds what was said, decided and summarized in the project's streams, newest first: prompts, answers, comments, notes, summaries, commits and check verdicts, for earlier decisions and related work.",
    "inputSchema": {
      "properties": {
        "branch": {
          "description": "Only the streams of this branch, its steps included.",
          "type": "string"
        },
        "limit": {
          "description": "How many hits (default 20, at most 50).",
          "type": "integer"
        },
        "query": {
          "description": "Words that must all be there; a word also finds longer ones it begins.",
          "type": "string"
        }
      },
      "required": [
        "query"
      ],
      "type": "object"
    },
    "name": "search_streams"
  },
  {
    "description": "The steps of a branch's work, such as its plan, build and review, each a stream: which is active, and what each was about.",
    "inputSchema": {
      "properties": {
        "stream": {
          "description": "A stream id; this stream when left out.",
          "type": "string"
        }
      },
      "type": "object"
    },
    "name": "branch_streams"
  },
  {
    "description": "Why code reads as it does: the commits that last changed the lines, the streams that made them, and in each the prompt and answer of the turn behind the commit and what the stream was about.",
    "inputSchema": {
      "properties": {
        "end_line": {
          "description": "The last line of a range; at most 200 lines.",
          "type": "integer"
        },
        "line": {
          "type": "integer"
        },
        "path": {
          "description": "The file, from the checkout's top.",
          "type": "string"
        }
      },
      "required": [
        "path",
        "line"
      ],
      "type": "object"
    },
    "name": "why"
  },
  {
    "description": "What the changes do to the project's architecture, in a few hundred lines however large the project: the modules (apps and libraries, from every ecosystem's build files) they touch and what they do to each one's types, its coupling, instability and abstractness where those moved; the dependencies between modules they add or remove; every finding they make or end, with where and how to fix it; and the findings there before, counted. Findings: a cycle between modules, a dependency on a less stable module, a concrete type used where an interface would do, reaching inside another module, a new public type nothing outside uses, a part of a module that could stand apart, modules that change together in git's history though neither depends on the other. And CRAP: the functions the changes add or touch, the highest score first, from the coverage reports the project's tests write (or how to set CRAP up); and the hotspots, the files that change most often and are most complex, where a change is likeliest to go wrong. Check it before asking for review, and fix what it finds; for what is there, use architecture_map.",
    "inputSchema": {
      "properties": {
        "at": {
          "description": "With findings: all, only those of this module or of the modules under this folder.",
          "type": "string"
        },
        "change": {
          "description": "In a module, only the types and uses the changes add, remove or change.",
          "enum": [
            "added",
            "removed",
            "changed"
          ],
          "type": "string"
        },
        "findings": {
          "description": "Only the findings, every one, a page at a time (offset, limit), of one kind with kind.",
          "enum": [
            "all"
          ],
          "type": "string"
        },
        "kind": {
          "description": "With findings: all, only those of this kind: cycle, cycle-through-code, unstable-dependency, concrete-dependency, reaches-inside, wider-than-used, separate-part, against-layers, unused-dependency, changes-together.",
          "type": "string"
        },
        "limit": {
          "description": "How many of a module's types and uses to list, 150 by default; of the modules touched, the most changed first, 30.",
          "type": "integer"
        },
        "module": {
          "description": "A module's name or id: the types and files the changes add, remove or change in it, their members, and the uses between them they add or remove.",
          "type": "string"
        },
        "offset": {
          "description": "Where a list that stopped goes on.",
          "type": "integer"
        },
        "scope": {
          "description": "Which changes, as the review shows them: what lands (branch, the default), all changes since the branch forked (stream, with what is not committed), one turn, or what changed since your last review.",
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "tests": {
          "description": "In a module, also its tests' types, left out by default.",
          "type": "boolean"
        },
        "turn": {
          "description": "The turn's id, from stream_info, for the turn scope.",
          "type": "string"
        }
      },
      "type": "object"
    },
    "name": "architecture"
  },
  {
    "description": "The project's architecture as it is, a place at a time, as the review's diagram draws it: what the place holds one level down (folders and modules; in a module its folders and files; in a file its types), each with its layer (0 at the bottom: every dependency points down, so what is higher depends on more), the dependencies between them with how many each stands for, and what the place uses and what uses it beyond it, named, with how many. For a module: its kind, coupling, instability, abstractness and its abstract types, every module it depends on and that depends on it with how many uses of types each makes, and its findings. For learning a project, and planning a change: where something belongs, which interfaces there are, and what a change reaches.",
    "inputSchema": {
      "properties": {
        "at": {
          "description": "The place: empty for the project's top; a folder from the top (a repository); a module's name or id; or a module's name or id, /, and a folder or file of its own (harbour/charts, or where two modules have the name, cargo:apps/harbour/charts). Each place's answer gives the at of what it holds.",
          "type": "string"
        },
        "end": {
          "description": "The project after the changes (the default) or before them.",
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "limit": {
          "description": "How many of that list, 60 by default; of the module table 40.",
          "type": "integer"
        },
        "offset": {
          "description": "Where the list between what the place holds, or the module table, goes on.",
          "type": "integer"
        },
        "only": {
          "description": "For a module, only its facts and what it depends on and what depends on it.",
          "enum": [
            "dependencies"
          ],
          "type": "string"
        },
        "scope": {
          "description": "Whose ends: as for architecture; branch by default.",
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "sort": {
          "description": "With view: modules, the farthest from the main sequence first.",
          "enum": [
            "distance"
          ],
          "type": "string"
        },
        "tests": {
          "description": "Also tests and examples, left out by default (each answer counts those it left out).",
          "type": "boolean"
        },
        "turn": {
          "type": "string"
        },
        "view": {
          "description": "modules: for a folder (a repository), every module under it in one table, with its coupling, abstractness and distance from the main sequence; types: for a module, its types the most used by other modules first.",
          "enum": [
            "modules",
            "types"
          ],
          "type": "string"
        },
        "zone": {
          "description": "With view: modules, only those in that zone of the main sequence.",
          "enum": [
            "pain",
            "uselessness"
          ],
          "type": "string"
        }
      },
      "type": "object"
    },
    "name": "architecture_map"
  },
  {
    "description": "A type (class, struct, interface, trait, enum): its module, file and line, whether it is abstract and who may use it, its members (those abstract, for a subclass to give, and those other modules call), what it extends and implements, what extends or implements it (with transitive, every subtype at any depth, in any module), what it uses and what uses it (other modules' users first), each with where the code says it, the modules that use it, its findings, and whether the changes added or changed it. What a change to it reaches, and what to implement.",
    "inputSchema": {
      "properties": {
        "brief": {
          "description": "Counts for the long lists (uses, users, subtypes, and with transitive each module's), not each of them.",
          "type": "boolean"
        },
        "depth": {
          "description": "With transitive, how deep at most (1: what uses it).",
          "type": "integer"
        },
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "members": {
          "description": "false leaves its members out.",
          "type": "boolean"
        },
        "module": {
          "description": "The module it is in, where several types have the name.",
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "tests": {
          "description": "With transitive, tests' code counted too.",
          "type": "boolean"
        },
        "transitive": {
          "description": "Also what reaches it at any depth: what extends it and what depends on it, counted by module.",
          "type": "boolean"
        },
        "turn": {
          "type": "string"
        },
        "type": {
          "description": "The type's name, qualified name or id (from architecture_map or architecture_find).",
          "type": "string"
        }
      },
      "required": [
        "type"
      ],
      "type": "object"
    },
    "name": "architecture_type"
  },
  {
    "description": "Before writing it: what making one module depend on another would do. Whether it is there already (declared, or used by the code), whether it would close a cycle (and by which way), whether the other is less stable or in a layer above, or a test; and what to do instead where it is not fine.",
    "inputSchema": {
      "properties": {
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "from": {
          "description": "The module that would depend: a name or id.",
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "to": {
          "description": "The module it would depend on.",
          "type": "string"
        },
        "turn": {
          "type": "string"
        }
      },
      "required": [
        "from",
        "to"
      ],
      "type": "object"
    },
    "name": "architecture_would"
  },
  {
    "description": "Where a name is: the modules, folders, files and types whose names have it, the exact ones first, each with the at or type to give architecture_map or architecture_type.",
    "inputSchema": {
      "properties": {
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "kind": {
          "description": "Only modules, folders, files or types, or types of one kind: module, folder, file, type, class, interface, ...",
          "type": "string"
        },
        "module": {
          "description": "Only the files and types of this module.",
          "type": "string"
        },
        "name": {
          "description": "A name, or part of one, in any case.",
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "type": "string"
        }
      },
      "required": [
        "name"
      ],
      "type": "object"
    },
    "name": "architecture_find"
  },
  {
    "description": "Asks the author questions without stopping your work, for what is outside your bounds or only they can decide: a choice the request leaves open, a permission, a fact you cannot find. Returns at once with the questions' ids; go on with everything that does not need the answers. The author answers on the stream's Questions card, and the answers come together as a message. Do not stop to wait for them, and do not guess what only the author can say. They stay on the card while you or what you left working (subagents, workflows, background commands) work on, also across turns: do not post them again. Only when all of that is done, end your final answer with the questions still unanswered, listed; Corvane moves them into it and the author replies there. Only the agent the author talks to posts: a subagent or workflow worker does not call this, it ends its result with the questions it would ask, and the agent that started it posts them.",
    "inputSchema": {
      "properties": {
        "questions": {
          "items": {
            "properties": {
              "choices": {
                "description": "The answers you would take, when there are a few: the author picks one or writes another.",
                "items": {
                  "type": "string"
                },
                "type": "array"
              },
              "context": {
                "description": "One line on why you ask: what you found, or what waits on the answer.",
                "type": "string"
              },
              "question": {
                "description": "What to ask, in one sentence the author can answer without reading your work.",
                "type": "string"
              }
            },
            "required": [
              "question"
            ],
            "type": "object"
          },
          "maxItems": 10,
          "minItems": 1,
          "type": "array"
        }
      },
      "required": [
        "questions"
      ],
      "type": "object"
    },
    "name": "post_questions"
  },
  {
    "description": "Where this stream's review stands: the branch head under review, reviewers' verdicts, open comments, the policy's checks and their verdicts, and which gates still block landing.",
    "inputSchema": {
      "properties": {},
      "type": "object"
    },
    "name": "review_status"
  },
  {
    "description": "The open review comment threads of this stream in Corvane, with their ids, lines and replies; their being open holds landing when the policy asks for resolved comments. resolve marks threads resolved: only when the author asked you to resolve them, and only those the branch now answers; say in your reply what answers each.",
    "inputSchema": {
      "properties": {
        "resolve": {
          "description": "Ids of open threads to mark resolved first.",
          "items": {
            "type": "string"
          },
          "type": "array"
        }
      },
      "type": "object"
    },
    "name": "review_comments"
  },
  {
    "description": "Records the verdict of a policy check on the stream's current branch head, or for a queue check on its queue candidate. Pending ends the turn's work on the check; Corvane starts a new turn to look again after recheck_after_minutes.",
    "inputSchema": {
      "properties": {
        "check": {
          "description": "The check's name, as the policy names it.",
          "type": "string"
        },
        "needs_author": {
          "description": "For pending: what it waits for is the author's to do. Corvane tells them, and looks again as soon as they act.",
          "type": "boolean"
        },
        "recheck_after_minutes": {
          "description": "For pending: when to look again.",
          "type": "integer"
        },
        "summary": {
          "description": "One or two sentences: what ran and what it showed.",
          "type": "string"
        },
        "url": {
          "description": "A link to the build or its log, when there is one.",
          "type": "string"
        },
        "verdict": {
          "enum": [
            "pass",
            "fail",
            "pending"
          ],
          "type": "string"
        }
      },
      "required": [
        "check",
        "verdict",
        "summary"
      ],
      "type": "object"
    },
    "name": "report_check"
  },
  {
    "description": "The merge queue of this stream's target: show it, join it (the stream must be ready), or leave it. Only when the author asks to queue or unqueue the stream.",
    "inputSchema": {
      "properties": {
        "action": {
          "enum": [
            "show",
            "join",
            "leave"
          ],
          "type": "string"
        }
      },
      "required": [
        "action"
      ],
      "type": "object"
    },
    "name": "merge_queue"
  },
  {
    "description": "Gives a stream that has no project yet its checkout: a git checkout on this computer, such as one just cloned or created at the author's request. The stream becomes that project's and follows the checkout's branch. Only when the author asked for the work to go there.",
    "inputSchema": {
      "properties": {
        "path": {
          "description": "The checkout's full path.",
          "type": "string"
        }
      },
      "required": [
        "path"
      ],
      "type": "object"
    },
    "name": "work_in_checkout"
  },
  {
    "description": "How this stream lands, when the author asks to land it: the steps of the project's landing skill to follow now, or that Corvane lands it itself (then do not merge or push the target yourself).",
    "inputSchema": {
      "properties": {},
      "type": "object"
    },
    "name": "land"
  },
  {
    "description": "Folds turns of this stream that went down a wrong path into one line with the lesson, once a later turn found what works: the transcript, the review and later sessions show the lesson instead of the attempts, and the turns stay a click away.",
    "inputSchema": {
      "properties": {
        "lesson": {
          "description": "One line: what was wrong on that path and what worked instead, such as \"The build needs the toolchain's env script sourced first; plain cmake found the wrong compiler.\"",
          "type": "string"
        },
        "turn_ids": {
          "description": "The turns to fold, one after another, from stream_info's recent_turns; instead of turns_back.",
          "items": {
            "type": "string"
          },
          "type": "array"
        },
        "turns_back": {
          "description": "How many of the latest finished turns to fold (default 1). The turn under way is never folded.",
          "type": "integer"
        }
      },
      "required": [
        "lesson"
      ],
      "type": "object"
    },
    "name": "mark_detour"
  },
  {
    "description": "Checks a review policy the way Corvane reads it: whether it is valid, which keys it does not know (misspellings are ignored), a line for each rule, and whether each skill it names is found. Call it on every policy you write.",
    "inputSchema": {
      "properties": {
        "text": {
          "description": "The policy's full text, as written to its file.",
          "type": "string"
        }
      },
      "required": [
        "text"
      ],
      "type": "object"
    },
    "name": "check_policy"
  },
  {
    "description": "Where the author keeps this project's review policy and skills for themselves, on this computer, before sharing them in the repository: the folder, what is in it, and whether the target branch has a policy of its own, which then counts instead.",
    "inputSchema": {
      "properties": {},
      "type": "object"
    },
    "name": "personal_policy"
  },
  {
    "description": "Corvane's instructions: how to write commit messages here (commit-message), how Corvane works for answering questions about it (corvane-help), and how to write the review policy .corvane/policy.toml (corvane-policy).",
    "inputSchema": {
      "properties": {
        "topic": {
          "enum": [
            "commit-message",
            "corvane-help",
            "corvane-policy"
          ],
          "type": "string"
        }
      },
      "required": [
        "topic"
      ],
      "type": "object"
    },
    "name": "guide"
  }
])json";

}  // namespace

// Parses the text anew on each call, so every caller gets a value of its own that it can change
// without affecting the next. Parsing runs with exceptions on, the library's default, so a mistake
// in the text throws nlohmann's parse_error here instead of giving a shorter list. The array keeps
// the order of the tools as written, while the keys inside each object come out sorted by name, so
// reordering fields within an entry changes nothing in the reply.
nlohmann::json tool_catalog() { return nlohmann::json::parse(catalog_text); }

}  // namespace cv::core::mcp
