#include "frame/store_open.h"

#include <fmt/format.h>

#include "cv/store/checkpointer.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "cv/store/wal_check.h"
#include "frame/folder_lock.h"
#include "frame/named_mutex.h"

namespace cv::desktop {

struct StoreHold {
  explicit StoreHold(store::Store s) : store("engine lock", std::move(s)) {}
  NamedMutex<store::Store> store;
};

Result<store::Store, std::string> open_store_file(const std::filesystem::path& file, std::vector<std::string>* told) {
  auto fail = [&](std::string_view reason) { return err(fmt::format("cannot open {}: {}", file.string(), reason)); };
  // SQLite would drop what follows a damaged frame without a word.
  if (auto damage = store::check_write_ahead_log(file)) {
    std::string text = damage->text();
    if (!damage->kept.empty()) text += fmt::format("; the damaged log is kept as {}", damage->kept.string());
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (told) told->push_back(std::move(text));
  }
  // A file renamed in between would leave the lock on one nobody writes,
  // and a second program on a folder linked to the one written would write
  // it too.
  const auto locked = held_store_file();
  auto open = [&] {
    return locked ? store::Connection::open_expecting(file.string(), {locked->first, locked->second})
                  : store::Connection::open(file.string());
  };
  auto connection = open();
  if (!connection) return fail(connection.error().message);
  auto opened = store::Store::open(std::move(connection).value());
  if (!opened) return fail(opened.error().text());
  // Without a checkpointer the main connection checkpoints at SQLite's own
  // default.
  std::optional<store::Checkpointer> checkpointer;
  if (auto second = open()) checkpointer = store::Checkpointer::start(std::move(second).value());
  else if (locked) return fail(second.error().message);
  if (checkpointer) {
    auto attached = opened->attach_checkpointer(std::move(checkpointer));
    if (!attached) return fail(attached.error().text());
  }
  return std::move(opened).value();
}

Result<std::shared_ptr<StoreHold>, std::string> open_store(const std::filesystem::path& file) {
  CV_TRY_ASSIGN(store::Store s, open_store_file(file));
  return std::make_shared<StoreHold>(std::move(s));
}

}  // namespace cv::desktop
