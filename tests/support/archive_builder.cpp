#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veska::testing {

void write_archive(const std::filesystem::path& out, const std::vector<ArchiveItem>& items, ArchiveFormat format) {
  archive* writer = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
  }
  if (archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer));
  }
  for (const auto& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    if (item.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!item.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.symlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, item.mode);
      if (!item.hardlink.empty()) {
        archive_entry_set_hardlink(entry, item.hardlink.c_str());
        archive_entry_set_size(entry, 0);
      } else {
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
      }
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive header: ") + archive_error_string(writer));
    }
    if (!item.directory && item.symlink.empty() && item.hardlink.empty() && !item.content.empty()) {
      archive_write_data(writer, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace veska::testing
