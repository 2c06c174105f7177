/*
 * Packs a finished product folder into a ZIP archive. write_product_archive first creates the
 * partial archive exclusively, then Archive opens it through libzip and add_entries walks the
 * folder, adding a folder entry for each sub-folder and a FileSource for each regular file. libzip
 * reads no file data until Archive::close, where zip_close pulls every file through
 * FileSource::callback in pieces. A cancellation seen there is recorded in the shared ArchiveRun
 * and rethrown after zip_close fails. Only a complete archive is renamed into place, and any
 * failure unlinks the partial file.
 */
#include "app/product/product_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/product/media_fetch.h"
#include "app/product/product_errors.h"

namespace kovra::product {
namespace {

// What the archive's file sources share: a cancellation seen inside
// libzip's callbacks, which may not throw, is raised once zip_close returns.
struct ArchiveRun {
  // Set before any source is read; the READ command dereferences it without a null check.
  const transfers::ControlEvent* cancel = nullptr;
  // Written by the callback and read by Archive::close, which turns libzip's failed close into
  // CollectionCancelled rather than a file error.
  bool cancelled = false;
};

// One file's data, read in pieces while libzip writes the archive.
struct FileSource {
  ArchiveRun* run = nullptr;
  std::string path;
  // Taken by lstat in add_entries and reported on ZIP_SOURCE_STAT, so libzip knows each file's
  // size and mtime before reading it.
  struct stat status {};
  // Open only between ZIP_SOURCE_OPEN and ZIP_SOURCE_CLOSE.
  posix::UniqueFd fd;
  // Initialised in add_file and finalised on ZIP_SOURCE_FREE; libzip fetches it through
  // ZIP_SOURCE_ERROR after a callback returns -1.
  zip_error_t error{};

  // noexcept because libzip's C callbacks cannot carry exceptions; every failure goes through
  // fail(), which records the codes and returns -1.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) noexcept {
    auto* source = static_cast<FileSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // O_NOFOLLOW makes the open fail rather than follow a symbolic link that has replaced the
        // file since lstat.
        source->fd.reset(::open(source->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source->fd.valid()) return source->fail(ZIP_ER_OPEN, errno);
        return 0;
      case ZIP_SOURCE_READ: {
        // Checked before every piece, so a large file still notices a stop within one piece.
        if (source->run->cancel->is_set()) {
          source->run->cancelled = true;
          return source->fail(ZIP_ER_CANCELLED, 0);
        }
        // A larger request from libzip is capped at PIECE_BYTES; a short read is returned as it
        // is, and 0 marks the end of the file.
        const std::size_t wanted = std::min<zip_uint64_t>(length, PIECE_BYTES);
        ssize_t got;
        // A read interrupted by a signal is retried rather than reported as a failure.
        do {
          got = ::read(source->fd.get(), data, wanted);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return source->fail(ZIP_ER_READ, errno);
        return got;
      }
      case ZIP_SOURCE_CLOSE:
        source->fd.reset();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(source->status.st_size);
        stat->mtime = source->status.st_mtime;
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
      // From the moment zip_source_function succeeds, libzip owns the state, and this command is
      // the only place it is deleted.
      case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        // The SUPPORTS bitmap lists only the commands handled above, so any other command is
        // refused as unsupported.
        return source->fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t fail(int zip_code, int system_code) noexcept {
    zip_error_set(&error, zip_code, system_code);
    return -1;
  }
};

// Owns the libzip handle; the destructor discards the archive unless close() has succeeded.
class Archive {
 public:
  Archive(const std::filesystem::path& path, ArchiveRun& run) : run_(run) {
    int code = 0;
    // ZIP_TRUNCATE because the partial file already exists, empty, from the exclusive create in
    // write_product_archive.
    archive_ = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
    // libzip's own code is ignored and reported as EIO.
    if (!archive_) file_failure("archive cannot be opened", EIO);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (archive_) zip_discard(archive_);
  }

  void add_folder(const std::string& name) {
    // A folder entry is its relative name with a trailing "/": "img" becomes "img/".
    const zip_int64_t index = zip_dir_add(archive_, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) file_failure("archive entry cannot be added", EIO);
  }

  void add_file(const std::string& name, const std::filesystem::path& path, const struct stat& status) {
    auto* state = new FileSource{.run = &run_, .path = path.string(), .status = status};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive_, &FileSource::callback, state);
    // The state has not yet been handed to libzip here, so it is freed by hand.
    if (!source) {
      zip_error_fini(&state->error);
      delete state;
      throw std::bad_alloc();
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that was not added still belongs to the caller; freeing it runs ZIP_SOURCE_FREE,
      // which deletes the state.
      zip_source_free(source);
      file_failure("archive entry cannot be added", EIO);
    }
    // Compression flags of 0 select libzip's default deflate level.
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      file_failure("archive entry cannot be compressed", EIO);
    }
  }

  // Writes the archive; libzip reads every file source now.
  void close() {
    if (zip_close(archive_) == 0) {
      // zip_close has freed the handle, so it is cleared to keep the destructor from discarding
      // it.
      archive_ = nullptr;
      return;
    }
    // Tested first, because libzip reports a cancelled read as its own error and not as the stop
    // it was.
    if (run_.cancelled) throw CollectionCancelled();
    const zip_error_t* error = zip_get_error(archive_);
    const int system_code = zip_error_code_system(error);
    // The errno libzip recorded when there is one, otherwise EIO; the handle stays set, so the
    // destructor discards it.
    file_failure("archive cannot be written", system_code > 0 ? system_code : EIO);
  }

 private:
  ArchiveRun& run_;
  zip_t* archive_ = nullptr;
};

// The entries of one folder in the order the file system lists them.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
  };
  std::unique_ptr<DIR, CloseDirectory> directory(::opendir(folder.c_str()));
  if (!directory) file_failure("product folder cannot be listed", errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // read afterwards to tell the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) file_failure("product folder cannot be listed", errno);
  return names;
}

// First the entries of `folder` itself, then the contents of each of its
// sub-folders in turn.
void add_entries(Archive& archive, const std::filesystem::path& folder, const std::string& prefix,
                 const transfers::ControlEvent& cancel) {
  std::vector<std::pair<std::filesystem::path, std::string>> sub_folders;
  // The listing is complete and its directory closed before anything recurses, so only one
  // directory is open at a time.
  for (const std::string& name : listing(folder)) {
    _check(cancel);
    const std::filesystem::path path = folder / name;
    const std::string relative = prefix + name;
    struct stat status {};
    // lstat rather than stat, so a symbolic link is seen as a link and skipped as neither folder
    // nor regular file.
    if (::lstat(path.c_str(), &status) != 0) file_failure("product file cannot be read", errno);
    if (S_ISDIR(status.st_mode)) {
      archive.add_folder(relative);
      // With prefix "" and a folder "img" holding "1.jpg", this adds "img/" and queues "img/",
      // which later yields "img/1.jpg".
      sub_folders.emplace_back(path, relative + "/");
    } else if (S_ISREG(status.st_mode)) {
      archive.add_file(relative, path, status);
    }
  }
  for (const auto& [path, relative] : sub_folders) add_entries(archive, path, relative, cancel);
}

}  // namespace

std::filesystem::path write_product_archive(const std::filesystem::path& folder,
                                            const transfers::ControlEvent& cancel) {
  const std::filesystem::path archive_path = folder.string() + std::string(ARCHIVE_SUFFIX);
  const std::filesystem::path partial_path = folder.string() + std::string(PARTIAL_ARCHIVE_SUFFIX);
  const auto remove_partial = [&] { ::unlink(partial_path.c_str()); };
  try {
    {
      // O_EXCL makes an existing partial archive fail the call with EEXIST; the descriptor closes
      // at the end of the block and libzip reopens the path.
      posix::UniqueFd created(::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!created.valid()) file_failure("partial archive cannot be created", errno);
    }
    // Declared before the archive so it outlives the archive's destructor, which may still free
    // file sources pointing at it.
    ArchiveRun run{.cancel = &cancel};
    Archive archive(partial_path, run);
    add_entries(archive, folder, "", cancel);
    archive.close();
    // A stop that arrives after the archive is written still keeps it from being moved into place.
    _check(cancel);
    std::filesystem::rename(partial_path, archive_path);
  } catch (...) {
    // The Archive has already been destroyed here, so libzip has discarded its handle; a failing
    // unlink is ignored.
    remove_partial();
    throw;
  }
  return archive_path;
}

}  // namespace kovra::product
