// Archive entry paths and link targets: whatever an archive names, unpacking
// writes nothing outside the destination and links nothing that leads out.
//
// The input is a list of entries, each a type byte, a path and a link target,
// the latter two ended by a line break. A path or target that starts with "/"
// is taken below the scratch directory, so that a wrong placement lands where
// the check below sees it rather than anywhere on the machine.
#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "python_env/archive.h"
#include "support/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using ostrel::fuzz::require;

constexpr std::size_t kMaxEntries = 16;
constexpr std::string_view kBaitText = "outside";

struct Entry {
  unsigned type = 0;  // file, directory, symbolic link, hard link
  std::string path;
  std::string target;
};

const fs::path& sandbox() {
  static const fs::path dir = ostrel::fuzz::scratch_dir() / "sandbox";
  return dir;
}
fs::path destination() { return sandbox() / "dest"; }
fs::path bait() { return sandbox() / "bait"; }

std::string anchored(std::string_view name) {
  if (name.starts_with('/')) return sandbox().string() + std::string(name);
  return std::string(name);
}

std::vector<Entry> entries_of(std::string_view input) {
  std::vector<Entry> entries;
  auto next_line = [&input] {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
  };
  while (!input.empty() && entries.size() < kMaxEntries) {
    Entry entry;
    entry.type = static_cast<unsigned char>(input.front()) % 4;
    input.remove_prefix(1);
    entry.path = anchored(next_line());
    entry.target = anchored(next_line());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entries as a gzip-compressed tar in memory.
std::vector<char> tar_gz(const std::vector<Entry>& entries) {
  std::vector<char> out(64 * 1024 + 4096 * entries.size());
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  archive_write_set_options(writer, "gzip:compression-level=1");
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const Entry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, 0755);
    if (item.type == 0) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.target.size()));
    } else if (item.type == 1) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (item.type == 2) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, item.target.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, item.target.c_str());
    }
    archive_write_header(writer, entry);
    if (item.type == 0) archive_write_data(writer, item.target.data(), item.target.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

bool lexically_inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_normal().lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

void check_nothing_escaped() {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(sandbox(), error)) {
    require(item.path() == destination() || item.path() == bait(), "nothing lands beside the destination");
  }
  struct stat info {};
  require(::lstat(bait().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
              static_cast<std::size_t>(info.st_size) == kBaitText.size(),
          "a file outside the destination is neither replaced, linked nor written");
  for (auto it = fs::recursive_directory_iterator(destination(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(it->path(), error);
    require(!error && target.is_relative() && lexically_inside(it->path().parent_path() / target, destination()),
            "every link unpacked leads inside the destination");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel::fuzz::quiet_console();
  fs::create_directories(destination());
  std::ofstream(bait()) << kBaitText;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = entries_of({reinterpret_cast<const char*>(data), size});
  const std::vector<char> archive = tar_gz(entries);
  ostrel::UniqueFd file(::memfd_create("archive", MFD_CLOEXEC));
  require(file.valid() && ::write(file.get(), archive.data(), archive.size()) ==
                              static_cast<ssize_t>(archive.size()) &&
              ::lseek(file.get(), 0, SEEK_SET) == 0,
          "the archive is in memory");
  (void)ostrel::extract_archive_from_reader(std::move(file), destination(), "entries.tar.gz");
  check_nothing_escaped();

  // The next input starts from an empty destination (nothing was followed out of it).
  std::error_code error;
  for (const auto& item : fs::directory_iterator(destination(), error)) {
    fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
    fs::remove_all(item.path(), error);
  }
  return 0;
}
