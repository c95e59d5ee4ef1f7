// Projects and their workspaces (checkout folders), and the "forgotten:"
// marks of projects that have no workspace left.
#include <algorithm>

#include "cv/store/store.h"
#include "sqlite.h"

namespace cv::store {
namespace {

// The LIKE pattern in forgotten spells this prefix out again, so the two must change together.
constexpr std::string_view kForgottenPrefix = "forgotten:";

std::string forgotten_key(std::string_view project_id) {
  std::string key(kForgottenPrefix);
  key.append(project_id);
  return key;
}

}  // namespace

// The three writes share one transaction, so an error in one leaves projects, workspaces and marks
// as they were. now_ms becomes the folder's last use on each call, but the project's created_ms
// only when its row is first inserted.
Result<void, StoreError> Store::remember_workspace(std::string_view project_id, std::string_view name,
                                                   std::optional<std::string_view> remote, std::string_view path,
                                                   std::int64_t now_ms) {
  sqlite3* db = connection_.handle();
  CV_TRY_ASSIGN(Transaction txn, begin());
  // An existing project takes the new name, keeps its remote when none is
  // given, and keeps its created_ms.
  CV_TRY(sql::execute(db,
                      "INSERT INTO projects (id, name, remote, created_ms) VALUES (?1, ?2, ?3, ?4)\n"
                      "             ON CONFLICT (id) DO UPDATE SET name = excluded.name, remote = "
                      "coalesce(excluded.remote, projects.remote)",
                      {sql::text(project_id), sql::text(name), sql::optional_text(remote), sql::int64(now_ms)}));
  // A folder belongs to one project at a time, the latest one named.
  CV_TRY(sql::execute(db,
                      "INSERT INTO workspaces (path, project, last_used_ms) VALUES (?1, ?2, ?3)\n"
                      "             ON CONFLICT (path) DO UPDATE SET project = excluded.project, "
                      "last_used_ms = excluded.last_used_ms",
                      {sql::text(path), sql::text(project_id), sql::int64(now_ms)}));
  // Remembering a workspace brings a forgotten project back.
  CV_TRY(sql::execute(db, "DELETE FROM meta WHERE key = ?1", {sql::text(forgotten_key(project_id))}));
  return txn.commit();
}

// Groups the joined rows by project in one pass. Rows come newest first, so projects are ordered
// by their latest workspace: rows A 30, B 20, A 10 give A with 30 and 10, then B. The inner join
// leaves out projects that have no workspace.
Result<std::vector<StoredProject>, StoreError> Store::projects() {
  CV_TRY_ASSIGN(sql::Statement select,
                sql::Statement::prepare(connection_.handle(),
                                        "SELECT p.id, p.name, p.remote, w.path, w.last_used_ms FROM projects p\n"
                                        "             JOIN workspaces w ON w.project = p.id ORDER BY w.last_used_ms DESC"));
  std::vector<StoredProject> out;
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    CV_TRY_ASSIGN(std::string_view id, select.text(0));
    CV_TRY_ASSIGN(std::string_view path, select.text(3));
    CV_TRY_ASSIGN(std::int64_t last_used_ms, select.int64(4));
    auto it = std::find_if(out.begin(), out.end(), [&](const StoredProject& p) { return p.id == id; });
    if (it == out.end()) {
      CV_TRY_ASSIGN(std::string_view name, select.text(1));
      CV_TRY_ASSIGN(std::optional<std::string_view> remote, select.optional_text(2));
      out.push_back(StoredProject{std::string(id), std::string(name),
                                  remote ? std::optional<std::string>(*remote) : std::nullopt, {}});
      // push_back may move the elements, so the iterator from the search can't be used after it.
      it = out.end() - 1;
    }
    it->workspaces.push_back(StoredWorkspace{std::string(path), last_used_ms});
  }
  return out;
}

// Gives false for a path that isn't stored, and true only once the deletion and any mark are
// committed.
Result<bool, StoreError> Store::forget_workspace(std::string_view path) {
  sqlite3* db = connection_.handle();
  CV_TRY_ASSIGN(Transaction txn, begin());
  // The owner must be read before the delete removes the row that names it. The text is copied
  // because the view doesn't outlive the statement, which ends with the inner scope.
  std::string project;
  {
    CV_TRY_ASSIGN(sql::Statement select,
                  sql::prepare(db, "SELECT project FROM workspaces WHERE path = ?1", {sql::text(path)}));
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) return false;  // the transaction rolls back unchanged
    CV_TRY_ASSIGN(std::string_view p, select.text(0));
    project = std::string(p);
  }
  CV_TRY(sql::execute(db, "DELETE FROM workspaces WHERE path = ?1", {sql::text(path)}));
  CV_TRY(forget_if_unused(txn, project));
  CV_TRY(txn.commit());
  return true;
}

// An id without workspace rows is no error: the delete matches nothing, the count is zero, and the
// mark is still written.
Result<void, StoreError> Store::forget_project(std::string_view project_id) {
  CV_TRY_ASSIGN(Transaction txn, begin());
  CV_TRY(sql::execute(connection_.handle(), "DELETE FROM workspaces WHERE project = ?1", {sql::text(project_id)}));
  CV_TRY(forget_if_unused(txn, project_id));
  return txn.commit();
}

// Marks a project once its last workspace is gone. The Transaction parameter makes callers hold
// one, so the mark commits or rolls back together with their delete. With two folders, forgetting
// one leaves n at 1 and writes no mark; forgetting the other gives 0 and writes it.
Result<void, StoreError> Store::forget_if_unused(Transaction&, std::string_view project_id) {
  sqlite3* db = connection_.handle();
  std::int64_t n = 0;
  {
    CV_TRY_ASSIGN(sql::Statement count, sql::prepare(db, "SELECT count(*) FROM workspaces WHERE project = ?1",
                                                     {sql::text(project_id)}));
    CV_TRY_ASSIGN(bool row, count.step());
    if (!row) return err(SqliteError{SQLITE_ERROR, "count(*) returned no row"});
    CV_TRY_ASSIGN(n, count.int64(0));
  }
  if (n != 0) return Ok{};
  // A project that is already marked keeps its row, so forgetting it again changes nothing here.
  CV_TRY(sql::execute(db, "INSERT INTO meta (key, value) VALUES (?1, x'31') ON CONFLICT (key) DO NOTHING",
                      {sql::text(forgotten_key(project_id))}));
  return Ok{};
}

// Reads the marks alone, without consulting projects, so an id can appear here that has no project
// row.
Result<std::set<std::string>, StoreError> Store::forgotten() {
  CV_TRY_ASSIGN(sql::Statement select,
                sql::Statement::prepare(connection_.handle(), "SELECT key FROM meta WHERE key LIKE 'forgotten:%'"));
  std::set<std::string> out;
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    CV_TRY_ASSIGN(std::string_view key, select.text(0));
    while (key.substr(0, kForgottenPrefix.size()) == kForgottenPrefix) key.remove_prefix(kForgottenPrefix.size());
    out.emplace(key);
  }
  return out;
}

}  // namespace cv::store
