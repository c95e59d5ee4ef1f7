// What the demo client cannot do without the desktop program or a team server,
// and the operations it leaves out altogether so their features disappear.

export const NOT_OFFERED = new Set([
  "sign_in_agent", "git_check", "restart_app", "relay_path_of", "why_line",
  "stream_architecture_crap", "checkout_architecture_crap", "architecture_progress", "prefill_architecture", "git_undo_amend",
  "git_last_commit", "git_commit_view", "git_other_branch", "git_change", "file_hunks", "stream_steps",
  "stream_commits", "clear_notices", "team_downloads", "app_version", "latest_release", "updated_by",
  "queue_help", "set_queue_help", "download_installer", "start_notices", "agent_downloads",
]);

export const REFUSED: Readonly<Record<string, string>> = {
  git_commit: "committing needs the desktop app",
  git_commit_repos: "committing needs the desktop app",
  git_push_repos: "pushing needs the desktop app",
  git_update_submodules: "updating submodules needs the desktop app",
  git_rebase: "rebasing needs the desktop app",
  rebase_stream: "rebasing needs the desktop app",
  git_squash: "squashing needs the desktop app",
  git_amend: "amending needs the desktop app",
  start_landing: "landing needs the desktop app",
  land_stream: "landing needs the desktop app",
  land_by_hand: "landing needs the desktop app",
  resolve_conflicts: "resolving conflicts needs the desktop app",
  run_check: "checks run in the desktop app",
  check_command: "checks run in the desktop app",
  enqueue_stream: "the merge queue needs a team server",
  get_project: "cloning needs the desktop app",
  use_checkout: "checkouts need the desktop app",
  send_request: "sending requests needs the desktop app",
  decline_request: "declining requests needs the desktop app",
  sign_up: "accounts need the desktop app or the team server's web page",
  sign_in: "signing in needs the desktop app or the team server's web page",
  set_reviewers: "reviewers need a team server",
  follow_stream: "following needs the desktop app",
  change_password: "accounts need a team server",
  team_accounts: "accounts need a team server",
};
