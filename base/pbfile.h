// Path objects: cut a path into folder, name, base name and suffix, and
// answer existence, size and access questions. PbFile also copies, renames
// and removes. Backslashes in a path are stored as "/".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmor {

class PbFilePrivate;
class PbFileInfoPrivate;

namespace detail {

// The path operations that PbFile and PbFileInfo share; answers are computed
// afresh on every call.
template <class Private> class PbPath {
public:
    void setFileName(const std::string& path);
    std::string filePath() const;

    bool exists() const;
    static bool exists(const std::string& path);
    int64_t size() const;
    std::string fileName() const;
    std::string suffix() const;
    std::string path() const;
    std::string baseName() const;
    bool isReadable() const;
    bool isWritable() const;

    [[nodiscard]] bool remove();
    [[nodiscard]] static bool remove(const std::string& path);

protected:
    PbPath() = default;
    ~PbPath() = default;
    PbPath(const PbPath&) = default;
    PbPath& operator=(const PbPath&) = default;

    std::shared_ptr<Private> d;
};

extern template class PbPath<PbFilePrivate>;
extern template class PbPath<PbFileInfoPrivate>;

} // namespace detail

class PbFile : public detail::PbPath<PbFilePrivate> {
public:
    PbFile();
    explicit PbFile(const std::string& path);
    PbFile(const PbFile& other);
    PbFile& operator=(const PbFile& other);
    ~PbFile();

    // Copies the bytes; false when a file does not open, a read or write
    // fails, or source and destination are the same file.
    [[nodiscard]] bool copy(const std::string& destination);
    [[nodiscard]] static bool copy(const std::string& source, const std::string& destination);
    // The object keeps its old path.
    [[nodiscard]] bool rename(const std::string& newPath);
    [[nodiscard]] static bool rename(const std::string& oldPath, const std::string& newPath);
};

class PbFileInfo : public detail::PbPath<PbFileInfoPrivate> {
public:
    PbFileInfo();
    explicit PbFileInfo(const std::string& path);
    PbFileInfo(const PbFileInfo& other);
    PbFileInfo& operator=(const PbFileInfo& other);
    ~PbFileInfo();
};

} // namespace velmor
