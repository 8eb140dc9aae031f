/*
 * Writes test archives from ArchiveItem lists: zip and restricted pax tar go through libarchive,
 * and mtree is written by hand as a text listing. Each item becomes a directory, a symbolic link
 * or a regular file. With declared_file, a file entry also carries a link target, and a hard link
 * is written as a zero-size file entry. Paths are used exactly as given, and every entry gets the
 * same fixed modification time.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veska::testing {
namespace {

// A name or target as mtree spells it: anything but plain visible characters as octal.
std::string mtree_word(const std::string& text) {
  std::string word;
  for (unsigned char c : text) {
    // Backslash, '#' and '=' are escaped along with spaces and control bytes, because the listing
    // itself uses them to mark escapes, comments and keyword values. For example, a space (byte
    // 32) becomes "\040".
    if (std::isgraph(c) && c != '\\' && c != '#' && c != '=') {
      word += static_cast<char>(c);
    } else {
      // Room for a backslash, three octal digits and the terminator; a byte is at most 0377, so
      // three digits always suffice.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      word += escaped;
    }
  }
  return word;
}

// Every name with a slash in it, so that mtree reads it as a whole path
// rather than relative to the folder of the line before.
std::string mtree_path(const std::string& path) {
  // For example "a b" becomes "./a\040b", while "dir/x" keeps its own slash and is only escaped.
  return mtree_word(path.find('/') == std::string::npos ? "./" + path : path);
}

void write_mtree(const std::filesystem::path& out, const std::vector<ArchiveItem>& items) {
  std::ofstream listing(out, std::ios::binary | std::ios::trunc);
  listing << "#mtree\n";
  for (const auto& item : items) {
    if (!item.hardlink.empty()) throw std::runtime_error("mtree has no hard links");
    char mode[8];
    // Keeps only the permission and special bits, as four octal digits: 0104755 & 07777 prints as
    // "4755" padded to "04755"-style width, and an unset mode gives "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(item.mode.value_or(0644) & 07777));
    listing << mtree_path(item.path) << " time=1700000000.0";
    if (item.directory) {
      // In mtree a folder's mode is always 0755; item.mode is ignored here, unlike in the
      // libarchive branch.
      listing << " type=dir mode=0755";
    } else if (!item.symlink.empty() && !item.declared_file) {
      listing << " type=link mode=0777 link=" << mtree_word(item.symlink);
    } else {
      listing << " type=file mode=" << mode << " size=" << item.content.size();
      // The declared-file case: the line says type=file yet also carries the link target.
      if (!item.symlink.empty()) listing << " link=" << mtree_word(item.symlink);
    }
    listing << "\n";
  }
  if (!listing.flush()) throw std::runtime_error("cannot write " + out.string());
}

}  // namespace

void write_archive(const std::filesystem::path& out, const std::vector<ArchiveItem>& items, ArchiveFormat format) {
  // Mtree never touches libarchive.
  if (format == ArchiveFormat::Mtree) return write_mtree(out, items);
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
      archive_entry_set_perm(entry, item.mode.value_or(0755));
    } else if (!item.symlink.empty() && !item.declared_file) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.symlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, item.mode.value_or(0644));
      // A tar header has room for a link name on any entry; a zip entry has not.
      if (!item.symlink.empty()) archive_entry_set_symlink(entry, item.symlink.c_str());
      if (!item.hardlink.empty()) {
        archive_entry_set_hardlink(entry, item.hardlink.c_str());
        // A hard link carries no data of its own, so its size is zero and nothing is written after
        // its header.
        archive_entry_set_size(entry, 0);
      } else {
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
      }
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive header: ") + archive_error_string(writer));
    }
    // Data follows only a plain file with content, so folders, links and empty files get a header
    // alone.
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
