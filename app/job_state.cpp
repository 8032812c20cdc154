#include "job_state.h"

namespace quillora::app {

namespace {

JobState::Refusal told(const QString& title, const QString& text) {
  return {DialogSeam::Level::Information, title, text};
}

}  // namespace

std::optional<JobState::Refusal> JobState::refusal(Command command, bool writer_gate_busy) const {
  const bool removing = running(Job::removal);
  const bool importing = running(Job::import);
  switch (command) {
    case Command::import: {
      const QString title = QStringLiteral("导入");
      if (removing) return told(title, QStringLiteral("正在压缩数据库，请稍候再导入。"));
      if (importing) return told(title, QStringLiteral("当前有导入任务正在进行。"));
      break;
    }
    case Command::remove_books: {
      const QString title = QStringLiteral("移除");
      if (removing) return told(title, QStringLiteral("正在压缩数据库，请稍候再操作。"));
      // The rebuild gives the books new ids from 1 again: ids taken from
      // the tree before it would name other books after it.
      if (running(Job::rebuild)) return told(title, QStringLiteral("正在重建全部索引，请待重建完成后再移除。"));
      break;
    }
    case Command::compact:
      // Compaction rewrites the whole file and holds the database for as
      // long as that takes: an import beside it would wait for minutes and
      // fail.
      if (importing) {
        return told(QStringLiteral("移除"), QStringLiteral("有导入任务正在进行，暂不能压缩数据库。\n"
                                                          "请在导入完成后再选「删除并压缩」，或选「仅快速删除」。"));
      }
      break;
    case Command::rebuild_all: {
      const QString title = QStringLiteral("重建");
      if (removing) return told(title, QStringLiteral("正在压缩数据库，请稍候。"));
      if (importing) return told(title, QStringLiteral("有导入任务正在进行。"));
      break;
    }
    case Command::content_search: {
      const QString title = QStringLiteral("搜索");
      if (removing) return told(title, QStringLiteral("正在压缩数据库，请稍候。"));
      // The import holds the library's writer: say why nothing happens.
      if (importing) return told(title, QStringLiteral("正在导入书籍，请在导入完成后再搜索。"));
      // A second press while the search runs does nothing.
      if (running(Job::content_search)) return told(title, QString());
      break;
    }
    case Command::title_search:
      if (removing) return told(QStringLiteral("搜书"), QStringLiteral("正在压缩数据库，请稍候。"));
      break;
    case Command::new_folder:
      // The window never waits for the database's busy timeout: while a
      // long write holds the library, the folder is refused at once.
      if (writer_gate_busy || importing || removing) {
        return Refusal{DialogSeam::Level::Warning, QStringLiteral("建立新目录"),
                       QStringLiteral("书库正在写入（导入、删除或建立检索缓存），请稍候再建立目录。")};
      }
      break;
  }
  return std::nullopt;
}

bool JobState::refuse(Command command, DialogSeam& dialogs, QWidget* parent, bool writer_gate_busy) const {
  const std::optional<Refusal> refused = refusal(command, writer_gate_busy);
  if (!refused) return false;
  if (!refused->text.isEmpty()) dialogs.message(parent, refused->level, refused->title, refused->text);
  return true;
}

}  // namespace quillora::app
