// Every command the page can call, with its argument keys in the order the page
// sends them. A file address (`stream` or `workspace`, exactly one) goes first
// for the file commands and is written as "@address" here.

export const COMMANDS: Readonly<Record<string, readonly string[]>> = {
  // Streams
  list_streams: [],
  create_stream: ["title", "repo"],
  rename_stream: ["stream", "title"],
  move_stream: ["stream", "workspace"],
  stream_removal: ["stream"],
  remove_stream: ["stream"],
  stream_events: ["stream"],
  stream_page: ["stream", "query"],
  post_chat: ["stream", "body"],
  new_stream_from: ["stream", "workspace"],
  compress_stream: ["stream"],
  start_stream: ["workspace", "title", "start", "branch", "from"],
  start_stream_in_checkout: ["project", "path", "title", "branch"],
  start_stream_in_folder: ["path", "title", "branch"],
  set_hidden: ["stream", "hidden"],
  follow_stream: ["stream"],
  remote_streams: [],
  browse_streams: ["query", "section", "offset"],
  share_preview: ["stream"],
  // Agents and sessions
  agent_registry: ["refresh"],
  added_agents: [],
  add_agent: ["id"],
  agent_downloads: [],
  add_own_agent: ["agent"],
  remove_agent: ["id"],
  try_agent: ["id", "agent"],
  sign_in_agent: ["agent"],
  session_preview: ["stream"],
  set_agent: ["stream", "agent"],
  set_agent_option: ["stream", "id", "value"],
  agent_activity: ["stream"],
  stream_agents: ["stream"],
  stream_busy: ["stream"],
  prompt_refusal: ["stream"],
  // Turns, prompts, questions and requests
  prompt_agent: ["stream", "prompt", "attachments"],
  follow_up: ["stream", "text", "attachments"],
  queued_messages: ["stream"],
  drop_queued: ["stream"],
  cancel_turn: ["stream"],
  answer_permission: ["id", "option"],
  pending_permissions: [],
  answer_questions: ["stream", "answers"],
  undo_turn: ["stream"],
  undoable_turn: ["stream"],
  explain_change: ["stream", "target", "question"],
  post_request: ["stream", "intent", "text"],
  send_request: ["stream", "request"],
  decline_request: ["stream", "request"],
  // Detours and steps
  fold_turns: ["stream", "turns", "lesson", "redo"],
  relabel_detour: ["stream", "detour", "lesson"],
  unfold_detour: ["stream", "detour"],
  redo_detour: ["stream", "detour", "pitfalls"],
  next_step: ["stream", "title", "summary", "agent"],
  take_branch: ["stream"],
  join_steps: ["earlier", "later"],
  stream_steps: ["stream"],
  stream_commits: ["stream"],
  // Comments and review
  list_comments: ["stream"],
  add_comment: ["stream", "anchor", "body"],
  edit_comment: ["stream", "id", "body"],
  delete_comment: ["stream", "id"],
  resolve_comment: ["stream", "id", "resolved"],
  reply_comment: ["stream", "parent", "body"],
  ask_about_comment: ["stream", "comment", "text"],
  local_user_name: [],
  review_status: ["stream"],
  review_stream: ["stream", "verdict", "note", "head"],
  set_reviewers: ["stream", "invite", "uninvite"],
  personal_policy: ["stream"],
  remove_personal_policy: ["stream"],
  run_check: ["stream", "check", "allow", "allowOn"],
  check_command: ["stream", "check"],
  // Landing and the merge queue
  land_plan: ["stream"],
  land_stream: ["stream", "switchAfter"],
  land_by_hand: ["stream", "switchAfter"],
  land_when_ready: ["stream", "on", "switchAfter"],
  start_landing: ["stream"],
  resolve_conflicts: ["stream", "files"],
  queue_listing: ["stream"],
  enqueue_stream: ["stream"],
  leave_queue: ["stream"],
  rebase_stream: ["stream"],
  queue_help: [],
  set_queue_help: ["on"],
  // Git
  git_check: [],
  workspace_status: ["workspace"],
  workspace_state: ["workspace"],
  workspace_diff: ["workspace"],
  git_action: ["workspace", "action", "branch", "from"],
  git_commit: ["workspace", "message", "stream", "paths"],
  git_commit_repos: ["workspace", "message", "branch", "selections", "stream"],
  git_push_repos: ["workspace", "stream"],
  git_update_submodules: ["workspace", "paths"],
  git_rebase: ["workspace", "onto"],
  git_squash: ["workspace", "target", "message"],
  git_amend: ["workspace", "plan"],
  git_undo_amend: ["workspace", "amended", "was"],
  git_last_commit: ["workspace"],
  git_commit_view: ["workspace", "commit"],
  git_other_branch: ["workspace", "branch"],
  git_change: ["workspace", "change", "stream"],
  branch_commits: ["workspace", "target"],
  history_page: ["workspace", "query"],
  stream_submodule_branches: ["workspace", "stream"],
  stream_diff: ["stream", "turn", "scope"],
  why_line: ["stream", "path", "line", "text", "submodule"],
  // Files
  file_text: ["@address", "submodule", "blob"],
  file_bytes: ["@address", "submodule", "blob", "offset", "length"],
  file_change: ["@address", "submodule", "old", "new", "from"],
  file_hunks: ["@address", "submodule", "old", "new", "fromLine", "length"],
  disk_file: ["@address", "path"],
  save_edits: ["@address", "writes"],
  uses_outside: ["@address", "name", "except"],
  new_files: ["root", "folder"],
  ignore_preview: ["root", "patterns"],
  add_ignores: ["root", "patterns", "local"],
  clipboard_files: [],
  // Projects and checkouts
  list_projects: [],
  open_workspace: ["path"],
  start_project: ["path", "create"],
  forget_workspace: ["path"],
  forget_project: ["project"],
  project_source: ["stream"],
  get_project: ["stream", "url", "dest", "submodules", "checkoutBranch"],
  use_checkout: ["stream", "path"],
  set_projects_dir: ["dir"],
  checkout_place: ["project"],
  open_url: ["url"],
  // Architecture
  stream_architecture: ["stream", "turn", "scope"],
  stream_architecture_code: ["stream", "turn", "scope"],
  stream_architecture_inside: ["stream", "turn", "scope", "module"],
  stream_architecture_file: ["stream", "turn", "scope", "path", "before"],
  stream_architecture_crap: ["stream", "turn", "scope", "module"],
  checkout_architecture: ["workspace"],
  checkout_architecture_code: ["workspace"],
  checkout_architecture_inside: ["workspace", "module"],
  checkout_architecture_file: ["workspace", "path"],
  checkout_architecture_crap: ["workspace", "module"],
  architecture_progress: [],
  prefill_architecture: ["stream"],
  languages: ["workspace"],
  language_packs: [],
  install_language_pack: ["offer"],
  // Account, team and the application
  sync_status: [],
  sign_up: ["url", "email", "handle", "name", "password", "invite"],
  sign_in: ["url", "login", "password"],
  sign_out: [],
  current_account: [],
  signed_out_account: [],
  change_password: ["current", "new", "signOutOthers"],
  team_accounts: ["query"],
  team_downloads: [],
  download_installer: ["name"],
  app_version: [],
  start_notices: [],
  startup_progress: [],
  latest_release: [],
  updated_by: [],
  relay_path_of: [],
  restart_app: [],
  show_notice: ["title", "body", "stream", "keep"],
  can_show_notices: [],
  clear_notices: ["stream"],
  team_call: ["method", "path", "body"],
};

// Optional keys sent as null when the caller has no value; every other optional
// key is left out of the object instead.
const NULL_WHEN_ABSENT: Readonly<Record<string, readonly string[]>> = {
  fold_turns: ["lesson"],
  git_commit: ["paths"],
  team_call: ["body"],
  next_step: ["agent"],
  stream_diff: ["turn"],
  stream_architecture: ["turn"],
  stream_architecture_code: ["turn"],
  stream_architecture_inside: ["turn"],
  stream_architecture_file: ["turn"],
  stream_architecture_crap: ["turn"],
  branch_commits: ["target"],
};

// Keys left out when empty even if the caller passes an empty text.
const OMIT_WHEN_EMPTY: Readonly<Record<string, readonly string[]>> = {
  start_stream_in_checkout: ["branch"],
  start_stream_in_folder: ["branch"],
};

export class UnknownCommand extends Error {}

// Builds the argument object of a command: keys in the command's order, null or
// left out for missing values by the rules above, attachments an empty list by
// default. Keys the command does not take are dropped.
export function buildArgs(cmd: string, given: Record<string, unknown> = {}): Record<string, unknown> {
  const keys = COMMANDS[cmd];
  if (!keys) throw new UnknownCommand(`unknown command ${cmd}`);
  const out: Record<string, unknown> = {};
  const nulls = NULL_WHEN_ABSENT[cmd] ?? [];
  const omitEmpty = OMIT_WHEN_EMPTY[cmd] ?? [];
  for (const key of keys) {
    if (key === "@address") {
      const hasStream = given.stream !== undefined && given.stream !== null;
      const hasWs = given.workspace !== undefined && given.workspace !== null;
      if (hasStream === hasWs) throw new Error(`${cmd} needs exactly one of stream or workspace`);
      if (hasStream) out.stream = given.stream;
      else out.workspace = given.workspace;
      continue;
    }
    const v = given[key];
    if (v === undefined || v === null) {
      if (key === "attachments") out[key] = [];
      else if (nulls.includes(key)) out[key] = null;
      else if (v === null && !omitEmpty.includes(key)) out[key] = null;
      continue;
    }
    if (omitEmpty.includes(key) && v === "") continue;
    out[key] = v;
  }
  return out;
}
