/*
 * Writes a file through a uniquely named temporary beside it; once symbolic links are resolved,
 * the temporary is written, synced and renamed over the destination. Every temporary name follows
 * one pattern, which is_atomic_write_temp_name recognizes and sweep_stale_temp_files uses to
 * remove files left by writers that stopped before the rename.
 */
#include "support/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/file_write.h"
#include "support/system_error.h"
#include "support/unique_fd.h"

namespace ostrel {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Where a write to `path` lands: a symbolic link is followed (chains too, as
// far as the kernel would), so that a linked file is written through instead
// of being replaced by a regular file.
std::filesystem::path write_destination(std::filesystem::path path) {
  // Stops after 40 hops or at the first error and returns the last path reached. A relative link
  // resolves against the link's own directory, so /etc/a.conf linking to ../srv/a.conf gives
  // /etc/../srv/a.conf.
  constexpr int kMaxLinks = 40;
  std::error_code error;
  for (int hops = 0; hops < kMaxLinks && std::filesystem::is_symlink(path, error); ++hops) {
    const auto link = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

}  // namespace

bool is_atomic_write_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // Trace for .settings.json.4242-7.tmp: stripping leaves settings.json.4242-7, and the part after
  // the last dash is 7, all digits. What remains is settings.json.4242, whose part after the last
  // dot is 4242, also digits, so the name matches.
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return false;
  name = name.substr(0, dash);
  const auto dot = name.rfind('.');
  // The target's own name must not be empty.
  return dot != std::string_view::npos && dot > 0 && all_digits(name.substr(dot + 1));
}

std::size_t sweep_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age,
                                   bool (*also)(std::string_view name)) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return 0;
  const int dir_fd = ::dirfd(listing.get());
  // Files modified after the cutoff are younger than min_age and are kept.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(min_age.count());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!is_atomic_write_temp_name(name) && !(also != nullptr && also(name))) continue;
    struct stat info {};
    // Links are not followed, so only a regular file itself is unlinked, never a link or what it
    // points to.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_mtime > cutoff) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

Status write_file_atomically(const std::filesystem::path& link_or_file, std::string_view content,
                             unsigned mode) {
  const std::filesystem::path target = write_destination(link_or_file);
  // open() with O_EXCL rather than mkstemp, so the file gets the umask's usual
  // permissions (or the caller's narrower mode) instead of always 0600.
  static std::atomic<unsigned> counter{0};
  UniqueFd fd;
  std::string temp;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    // The temporary sits in the target's directory so that the rename stays within one file
    // system. The pid separates processes and the counter separates calls within one process, e.g.
    // .settings.json.4242-0.tmp.
    temp = (target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(),
                                               ::getpid(), counter.fetch_add(1)))
               .string();
    fd.reset(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    // Only a name collision retries, up to 100 times; any other open failure ends the write at
    // once.
    if (!fd.valid() && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (!fd.valid()) return fail(os_error_text(EEXIST));

  auto give_up = [&](std::string error) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd.get(), content.data(), content.size()); !written) {
    return give_up(written.error());
  }
  if (::fsync(fd.get()) != 0) return give_up(os_error_text(errno));
  // Released before closing, so UniqueFd does not close the descriptor a second time when close
  // fails.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  // The rename replaces the target in one step, so readers see either the old content or all of
  // the new.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  return {};
}

}  // namespace ostrel
