/*
 * Unpacks a .tar.gz or .tar.zst archive into a destination through a staging directory made inside
 * it. TreeWriter writes each entry into the staging tree with descriptor-relative calls that do
 * not follow links. Absolute, climbing or unnamed paths, paths that pass through a link, and
 * devices are left out. Symbolic and hard links are admitted only when their targets stay inside.
 * Directory modes and times are set last, deepest first, and each top-level name is then renamed
 * into the destination, with any earlier entry of that name moved aside.
 */
#include "python_env/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/system_error.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlockSize = 32 * 1024;
constexpr std::string_view kStagingPrefix = ".unpack-";

enum class Compression { Gzip, Zstd };

// Only the ASCII case of the suffix is ignored: "Runtime.TAR.GZ" is gzip, while ".tgz" is not
// accepted.
std::optional<Compression> compression_for(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.ends_with(".tar.gz")) return Compression::Gzip;
  if (lower.ends_with(".tar.zst")) return Compression::Zstd;
  return std::nullopt;
}

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown archive error";
}

// Removes a tree even when some of its directories are not writable.
void remove_tree(const fs::path& path) {
  std::error_code error;
  // remove_all reports an error by returning (uintmax_t)-1. The fallback adds owner permissions to
  // every directory and retries, because entries inside a directory without write or search
  // permission cannot be removed.
  if (fs::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error) return;
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // fs::permissions follows links by default, so links to directories are skipped to keep the
    // change inside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The iterator does not visit the top directory itself, so it gets its permissions here.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

// The components of an archive path below the destination, or nothing when the
// path is absolute, climbs with "..", or names nothing.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  // "./lib//a/./b" gives {"lib", "a", "b"}; "a/../b", "/a", "" and "." give nothing.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= lets a trailing slash yield a last, empty part that is dropped: "a/" gives {"a"}.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// True when a link at `parts` with this target stays inside the destination.
// Only leading ".." components are accepted: the link's own directory is a real
// directory, so climbing from it is plain arithmetic, while ".." after a name
// would climb from wherever that name (perhaps a link) leads.
bool symlink_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // depth counts the directories above the link inside the destination. For a link at bin/tools/x,
  // depth is 2, so "../../lib" passes and "../../../lib" fails.
  long depth = static_cast<long>(parts.size()) - 1;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") {
      // A ".." after a name fails, for example in "lib/../x".
      if (descended || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// False when `name` in `dir` is a symbolic link whose target would lead out
// of the destination from a link at `parts`, or cannot be read; true for
// anything that is not a symbolic link.
bool link_target_stays_inside(int dir, const std::string& name,
                              const std::vector<std::string>& parts) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
    return true;  // not a link; a missing name fails at linking
  }
  // The buffer is sized from st_size plus one. readlinkat adds no terminator, and the string is
  // cut to the byte count it returns.
  std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
  const ssize_t size = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (size < 0) return false;
  target.resize(static_cast<std::size_t>(size));
  return symlink_stays_inside(parts, target);
}

// Joins with '/' for error messages: {"lib", "a"} gives "lib/a".
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// Outcome of placing one entry: written, deliberately left out, or failed.
struct Refused {};
using Placement = Result<std::optional<Refused>>;

// Directory entries get their mode and time after everything below them is written.
struct DirectoryFixup {
  std::vector<std::string> parts;
  mode_t mode;
  timespec mtime;
};

class TreeWriter {
 public:
  TreeWriter(archive* reader, int root) : reader_(reader), root_(root) {}

  // Entries are placed in archive order. A null or unsafe path is refused rather than failed, so
  // the rest of the archive still unpacks.
  Placement place(archive_entry* entry) {
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr) return Refused{};
    auto parts = safe_components(raw_path);
    if (!parts) return Refused{};
    entry_name_ = joined(*parts);

    // A hard link entry is recognised by its link name before its file type is looked at.
    if (const char* link = archive_entry_hardlink(entry)) return place_hardlink(*parts, link);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: return place_directory(*parts, entry);
      case AE_IFREG: return place_file(*parts, entry);
      case AE_IFLNK: return place_symlink(*parts, entry);
      default: return Refused{};  // devices, fifos and sockets are not part of a runtime
    }
  }

  Status finish() {
    // Deepest first: giving a parent a mode without owner search permission before its children
    // are reached would make openat inside it fail.
    std::sort(fixups_.begin(), fixups_.end(),
              [](const auto& a, const auto& b) { return a.parts.size() > b.parts.size(); });
    for (const auto& fixup : fixups_) {
      auto parent = open_parent(fixup.parts, false);
      if (!parent) return fail(parent.error());
      // A walk that meets a link, a non-directory or a missing name skips this fixup rather than
      // failing.
      if (!parent->valid()) continue;
      UniqueFd dir(::openat(parent->get(), fixup.parts.back().c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.valid()) continue;
      // The same time is used for access and modification; UTIME_OMIT in both leaves them as they
      // are.
      const timespec times[2] = {fixup.mtime, fixup.mtime};
      ::futimens(dir.get(), times);
      ::fchmod(dir.get(), fixup.mode);
    }
    return {};
  }

 private:
  std::string failure(std::string_view what, int error) const {
    return fmt::format("{} {}: {}", what, entry_name_, os_error_text(error));
  }

  // The directory that holds the last component, walked one component at a
  // time without following links. An invalid descriptor means the walk met a
  // link or a non-directory, which is how an entry would leave the destination.
  Result<UniqueFd> open_parent(const std::vector<std::string>& parts, bool create) const {
    // The walk works on a duplicate, so replacing or closing `current` never closes root_.
    UniqueFd current(::dup(root_));
    if (!current.valid()) return fail(failure("cannot open directory for", errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      // EEXIST is accepted here; the openat with O_NOFOLLOW and O_DIRECTORY then refuses an
      // existing link or non-directory.
      if (create && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(failure("cannot create directory for", errno));
      }
      UniqueFd next(::openat(current.get(), parts[i].c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        // ELOOP comes from O_NOFOLLOW meeting a link, and ENOTDIR from a file. A missing name
        // without create has nothing to reach. Each gives an invalid descriptor, which callers
        // treat as a refusal.
        if (errno == ELOOP || errno == ENOTDIR || (!create && errno == ENOENT)) return UniqueFd();
        return fail(failure("cannot open directory for", errno));
      }
      current = std::move(next);
    }
    return current;
  }

  // Makes room for a new non-directory entry under `name`.
  Status clear_name(int parent, const std::string& name) const {
    struct stat info {};
    // A failed stat, such as for an absent name, leaves nothing to clear.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    // An empty directory is removed; a non-empty one makes unlinkat fail, which gives "cannot
    // replace".
    const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent, name.c_str(), flags) != 0) {
      return fail(failure("cannot replace", errno));
    }
    return {};
  }

  static timespec mtime_of(archive_entry* entry) {
    // UTIME_OMIT leaves the time as it is when the archive gives none.
    if (!archive_entry_mtime_is_set(entry)) return {0, UTIME_OMIT};
    return {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  }

  Placement place_directory(const std::vector<std::string>& parts, archive_entry* entry) {
    auto parent = open_parent(parts, true);
    if (!parent) return fail(parent.error());
    if (!parent->valid()) return Refused{};
    const int dir = parent->get();
    const auto& name = parts.back();
    // Created 0700 so the owner can write inside until finish applies the archive's mode.
    if (::mkdirat(dir, name.c_str(), 0700) != 0) {
      if (errno != EEXIST) return fail(failure("cannot create directory", errno));
      struct stat info {};
      // An existing directory is reused. A file or link in its place is removed and the directory
      // made.
      if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
        if (auto cleared = clear_name(dir, name); !cleared) return fail(cleared.error());
        if (::mkdirat(dir, name.c_str(), 0700) != 0) {
          return fail(failure("cannot create directory", errno));
        }
      }
    }
    // Masking with 0777 drops the setuid, setgid and sticky bits.
    fixups_.push_back(
        {parts, static_cast<mode_t>(archive_entry_perm(entry) & 0777), mtime_of(entry)});
    return std::nullopt;
  }

  Placement place_file(const std::vector<std::string>& parts, archive_entry* entry) {
    auto parent = open_parent(parts, true);
    if (!parent) return fail(parent.error());
    if (!parent->valid()) return Refused{};
    const int dir = parent->get();
    const auto& name = parts.back();
    // Whatever is at the name is removed first, and O_EXCL then refuses anything that appeared in
    // between.
    if (auto cleared = clear_name(dir, name); !cleared) return fail(cleared.error());
    UniqueFd file(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(failure("cannot create", errno));

    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      // Each block carries its own offset, so pwrite places it there and skipped ranges stay
      // holes.
      const int status = archive_read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(archive_error(reader_));
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        // A partial write resumes at the advanced offset; EINTR retries the same remaining bytes.
        const ssize_t written = ::pwrite(file.get(), bytes, size, offset);
        if (written < 0) {
          if (errno == EINTR) continue;
          return fail(failure("cannot write", errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
      }
    }
    // Truncating to the stated size gives the file its full length even when its last part is a
    // hole.
    if (archive_entry_size_is_set(entry) &&
        ::ftruncate(file.get(), archive_entry_size(entry)) != 0) {
      return fail(failure("cannot write", errno));
    }
    ::fchmod(file.get(), static_cast<mode_t>(archive_entry_perm(entry) & 0777));
    const timespec mtime = mtime_of(entry);
    const timespec times[2] = {mtime, mtime};
    ::futimens(file.get(), times);
    // release hands the descriptor to close so UniqueFd does not close it a second time; close's
    // own error is reported as a write failure.
    if (::close(file.release()) != 0) return fail(failure("cannot write", errno));
    return std::nullopt;
  }

  Placement place_symlink(const std::vector<std::string>& parts, archive_entry* entry) {
    const char* target = archive_entry_symlink(entry);
    // The target is checked as text before anything is created.
    if (target == nullptr || !symlink_stays_inside(parts, target)) return Refused{};
    auto parent = open_parent(parts, true);
    if (!parent) return fail(parent.error());
    if (!parent->valid()) return Refused{};
    const int dir = parent->get();
    const auto& name = parts.back();
    if (auto cleared = clear_name(dir, name); !cleared) return fail(cleared.error());
    if (::symlinkat(target, dir, name.c_str()) != 0) return fail(failure("cannot link", errno));
    const timespec mtime = mtime_of(entry);
    const timespec times[2] = {mtime, mtime};
    ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return std::nullopt;
  }

  Placement place_hardlink(const std::vector<std::string>& parts, const char* link) {
    // The target must name something already written in the staging tree, reached without
    // following links.
    auto target = safe_components(link);
    if (!target) return Refused{};
    auto target_parent = open_parent(*target, false);
    if (!target_parent) return fail(target_parent.error());
    if (!target_parent->valid()) return Refused{};
    auto parent = open_parent(parts, true);
    if (!parent) return fail(parent.error());
    if (!parent->valid()) return Refused{};
    const int dir = parent->get();
    const auto& name = parts.back();
    // A link to its own path is accepted and does nothing.
    if (*target == parts) return std::nullopt;
    // No AT_SYMLINK_FOLLOW: a link to a symbolic link links the link itself,
    // which then reads its relative target from this entry's place; it must
    // stay inside from here as well as from where it was checked.
    if (!link_target_stays_inside(target_parent->get(), target->back(), parts)) return Refused{};
    if (auto cleared = clear_name(dir, name); !cleared) return fail(cleared.error());
    if (::linkat(target_parent->get(), target->back().c_str(), dir, name.c_str(), 0) != 0) {
      return fail(failure("cannot link", errno));
    }
    return std::nullopt;
  }

  archive* reader_;
  int root_;
  std::string entry_name_;
  std::vector<DirectoryFixup> fixups_;
};

// A directory ".unpack-XXXXXX" inside the destination, holding "tree" (the
// archive's entries) and "replaced" (earlier entries moved aside); removed
// with everything left in it when this object goes away.
class Staging {
 public:
  // Tries up to 64 random names. mkdirat's EEXIST makes each try fail cleanly against an existing
  // directory of the same name.
  static Result<Staging> create(const fs::path& destination, int destination_fd) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string name(kStagingPrefix);
      // random() is masked to 24 bits for six hex digits: 0x1a2b3c gives ".unpack-1a2b3c".
      name += fmt::format("{:06x}", static_cast<unsigned>(::random()) & 0xffffff);
      if (::mkdirat(destination_fd, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fail("cannot create staging directory: " + os_error_text(errno));
      }
      // The object is built right after mkdirat, so any later failure in this function removes the
      // directory through the destructor.
      Staging staging(destination / name);
      UniqueFd dir(
          ::openat(destination_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.valid() || ::mkdirat(dir.get(), "tree", 0700) != 0 ||
          ::mkdirat(dir.get(), "replaced", 0700) != 0) {
        return fail("cannot create staging directory: " + os_error_text(errno));
      }
      staging.tree_ =
          UniqueFd(::openat(dir.get(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      staging.replaced_ = UniqueFd(
          ::openat(dir.get(), "replaced", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!staging.tree_.valid() || !staging.replaced_.valid()) {
        return fail("cannot open staging directory: " + os_error_text(errno));
      }
      return staging;
    }
    // All 64 names were taken.
    return fail("cannot create staging directory: " + os_error_text(EEXIST));
  }

  Staging(Staging&& other) noexcept = default;
  ~Staging() {
    // The descriptors are closed before the tree is removed.
    tree_.reset();
    replaced_.reset();
    if (!path_.empty()) remove_tree(path_);
  }

  int tree() const { return tree_.get(); }

  // Moves every top-level entry of the tree into the destination; an entry of
  // the same name already there is moved aside first and removed with the staging.
  Status move_into(int destination_fd) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and tree_ stays open for the renames.
    UniqueFd listing_fd(::dup(tree_.get()));
    DIR* listing = listing_fd.valid() ? ::fdopendir(listing_fd.get()) : nullptr;
    if (listing == nullptr) return fail("cannot list staging directory: " + os_error_text(errno));
    // From here closedir owns the descriptor. If fdopendir failed, UniqueFd still closes it.
    listing_fd.release();
    // All names are gathered before any rename, so the listing is not read while the directory
    // changes.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);

    for (const auto& name : names) {
      struct stat info {};
      const bool occupied =
          ::fstatat(destination_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      // An earlier entry is moved into "replaced" rather than deleted, so a failed move can put it
      // back.
      if (occupied &&
          ::renameat(destination_fd, name.c_str(), replaced_.get(), name.c_str()) != 0) {
        return fail(fmt::format("cannot replace {}: {}", name, os_error_text(errno)));
      }
      if (::renameat(tree_.get(), name.c_str(), destination_fd, name.c_str()) != 0) {
        const int error = errno;
        // The earlier entry is moved back, and the result of that rename is not checked.
        if (occupied) ::renameat(replaced_.get(), name.c_str(), destination_fd, name.c_str());
        return fail(fmt::format("cannot move {} into place: {}", name, os_error_text(error)));
      }
    }
    // Names moved before a later failure stay in the destination.
    return {};
  }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  UniqueFd tree_;
  UniqueFd replaced_;
};

// Staging directories that an interrupted earlier run could not remove.
void remove_stale_staging(const fs::path& destination) {
  std::error_code error;
  for (fs::directory_iterator it(destination, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename().native().starts_with(kStagingPrefix)) remove_tree(it->path());
  }
}

Status unpack(archive* reader, const fs::path& destination) {
  UniqueFd destination_fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!destination_fd.valid()) return fail(os_error_text(errno));
  // This runs before Staging::create, so the new staging directory is not among those removed.
  remove_stale_staging(destination);
  auto staging = Staging::create(destination, destination_fd.get());
  if (!staging) return fail(staging.error());

  TreeWriter writer(reader, staging->tree());
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and better continue; only worse statuses stop the unpack.
    if (status < ARCHIVE_WARN) return fail(archive_error(reader));
    auto placed = writer.place(entry);
    // Refused entries pass. On a failure nothing has been moved into the destination yet, and the
    // staging directory is removed on return.
    if (!placed) return fail(placed.error());
  }
  if (auto finished = writer.finish(); !finished) return finished;
  // Everything left in staging, including the entries moved aside, is removed when `staging` is
  // destroyed on return.
  return staging->move_into(destination_fd.get());
}

}  // namespace

Status extract_archive_from_path(const fs::path& archive_path, const fs::path& destination) {
  UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail("Open archive failed", os_error_text(errno));
  // The path's native bytes, made valid UTF-8, serve as the name for the suffix check.
  return extract_archive_from_reader(std::move(file), destination,
                                     lossy_utf8(archive_path.native()));
}

Status extract_archive_from_reader(UniqueFd file, const fs::path& destination,
                                   std::string_view name) {
  // The compression is chosen from the name alone, not from the archive's content.
  const auto compression = compression_for(name);
  if (!compression) return fail("Unsupported archive format (expected .tar.gz or .tar.zst)");

  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("Extract runtime failed", "cannot create archive reader");
  // Only the tar format is enabled, so any other format fails when the first header is read.
  archive_read_support_format_tar(reader.get());
  if (*compression == Compression::Gzip) {
    if (archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK) {
      return fail("Extract runtime failed", archive_error(reader.get()));
    }
  } else if (archive_read_support_filter_zstd(reader.get()) != ARCHIVE_OK) {
    return fail("zstd decoder error", archive_error(reader.get()));
  }

  std::error_code error;
  // Creates the destination and its parents; unpack then opens it as a directory.
  fs::create_directories(destination, error);
  if (error) return fail("Create runtime dir failed", os_error_text(error));

  // Reads in blocks of 32 KiB. `reader` is a local, so it is destroyed before the `file`
  // parameter, and the descriptor stays open for as long as the reader uses it.
  if (archive_read_open_fd(reader.get(), file.get(), kReadBlockSize) != ARCHIVE_OK) {
    return fail("Extract runtime failed", archive_error(reader.get()));
  }
  if (auto unpacked = unpack(reader.get(), destination); !unpacked) {
    return fail("Extract runtime failed", unpacked.error());
  }
  return {};
}

}  // namespace ostrel
