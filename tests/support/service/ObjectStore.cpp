/*
 * Keeps stored objects by key, either in memory or as files under a directory when onDisk() holds.
 * A writer gathers bytes and their MD5, and commit publishes an immutable StoredObject into the
 * key map under the mutex; find and contents hand out shared pointers to these objects, so a
 * reader keeps its object even after the key is replaced or removed. On disk, find falls back to
 * the file named by fileFor when the key is not in the map. compose builds a concatenation of
 * existing objects whose MD5 is computed only when first asked for.
 */
#include "support/service/ObjectStore.h"

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_test {

namespace {

// Owns one descriptor and closes it once on destruction; -1 means none, and copying is deleted so
// it cannot be closed twice.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

class MemoryObject : public StoredObject {
public:
    MemoryObject(std::string content, std::string md5) : m_content(std::move(content)), m_md5(std::move(md5)) {}
    uint64_t size() const override { return m_content.size(); }
    size_t read(uint64_t offset, char* buffer, size_t max) const override
    {
        if (offset >= m_content.size())
            return 0;
        // For a 10-byte object, offset 7 and max 8, count is 3.
        const size_t count = std::min<uint64_t>(max, m_content.size() - offset);
        std::memcpy(buffer, m_content.data() + offset, count);
        return count;
    }
    std::string md5() const override { return m_md5; }

private:
    const std::string m_content;
    const std::string m_md5;
};

// Holds the file open, so a replaced or removed object stays readable for its readers.
class FileObject : public StoredObject {
public:
    FileObject(int fd, uint64_t size, std::string md5) : m_fd(fd), m_size(size), m_md5(std::move(md5)) {}
    uint64_t size() const override { return m_size; }
    size_t read(uint64_t offset, char* buffer, size_t max) const override
    {
        size_t done = 0;
        while (done < max && offset + done < m_size) {
            // pread uses an explicit offset and leaves the descriptor's file position alone, so
            // concurrent readers of one object do not disturb each other.
            const ssize_t got = ::pread(m_fd.get(), buffer + done, max - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // End of file or an error ends the loop; the caller gets the bytes read so far,
            // possibly fewer than asked for.
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        return done;
    }
    std::string md5() const override { return m_md5; }

private:
    UniqueFd m_fd;
    const uint64_t m_size;
    const std::string m_md5;
};

// Returns nullptr when the path cannot be opened or is not a regular file; the size is fixed from
// fstat at open time.
std::shared_ptr<const StoredObject> openFile(const std::string& path, std::string md5)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileObject>(fd, static_cast<uint64_t>(info.st_size), std::move(md5));
}

// Other objects' bytes back to back.
class ConcatenatedObject : public StoredObject {
public:
    explicit ConcatenatedObject(std::vector<std::shared_ptr<const StoredObject>> parts) : m_parts(std::move(parts))
    {
        // m_starts[i] is the offset where part i begins: parts of sizes 3, 0 and 5 give starts 0,
        // 3, 3 and a size of 8.
        for (const auto& part : m_parts) {
            m_starts.push_back(m_size);
            m_size += part->size();
        }
    }
    uint64_t size() const override { return m_size; }
    size_t read(uint64_t offset, char* buffer, size_t max) const override
    {
        // The last part that starts at or before the offset; empty parts are stepped over.
        size_t index =
            static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin());
        // The first start is always 0, so index is 0 only when there are no parts.
        if (index == 0)
            return 0;
        // With starts 0, 3, 3 and offset 3, upper_bound gives 3 and this steps back to part 2,
        // past the empty part 1; an offset at or past the end lands on the last part and the loop
        // steps off the end, returning 0.
        --index;
        size_t done = 0;
        while (done < max && index < m_parts.size()) {
            const uint64_t at = offset + done;
            const StoredObject& part = *m_parts[index];
            if (at >= m_starts[index] + part.size()) {
                ++index;
                continue;
            }
            const size_t got = part.read(at - m_starts[index], buffer + done, max - done);
            // A part that yields nothing stops the whole read, so the result can be shorter than
            // max even before the end.
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }
    // Empty; compose wraps every concatenation in DigestOnDemand, which supplies the real digest.
    std::string md5() const override { return std::string(); }

private:
    const std::vector<std::shared_ptr<const StoredObject>> m_parts;
    std::vector<uint64_t> m_starts;
    uint64_t m_size = 0;
};

// Another object's bytes, hashed the first time its MD5 is asked for.
class DigestOnDemand : public StoredObject {
public:
    explicit DigestOnDemand(std::shared_ptr<const StoredObject> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t size() const override { return m_bytes->size(); }
    size_t read(uint64_t offset, char* buffer, size_t max) const override { return m_bytes->read(offset, buffer, max); }
    std::string md5() const override
    {
        // call_once hashes exactly once even with concurrent callers, who block until the first
        // finishes; the mutable members are why a const md5() may fill them.
        std::call_once(m_hashed, [this] {
            Poco::MD5Engine md5;
            std::vector<char> buffer(1024 * 1024);
            for (uint64_t offset = 0; offset < size();) {
                const size_t got = read(offset, buffer.data(), buffer.size());
                // A read that stops early ends hashing, so the digest covers only the bytes
                // actually read.
                if (got == 0)
                    break;
                md5.update(buffer.data(), got);
                offset += got;
            }
            m_md5 = Poco::DigestEngine::digestToHex(md5.digest());
        });
        return m_md5;
    }

private:
    const std::shared_ptr<const StoredObject> m_bytes;
    mutable std::once_flag m_hashed;
    mutable std::string m_md5;
};

} // namespace

class ObjectStore::MemoryWriter : public ObjectWriter {
public:
    MemoryWriter(ObjectStore& store, std::string key) : m_store(store), m_key(std::move(key)) {}
    void write(const char* data, size_t size) override
    {
        m_content.append(data, size);
        m_md5.update(data, size);
    }
    std::string commit() override
    {
        const std::string md5 = Poco::DigestEngine::digestToHex(m_md5.digest());
        // The content is moved into the object, and the returned hex digest is the same string the
        // object reports.
        m_store.publish(m_key, std::make_shared<MemoryObject>(std::move(m_content), md5));
        return md5;
    }

private:
    ObjectStore& m_store;
    std::string m_key;
    std::string m_content;
    Poco::MD5Engine m_md5;
};

class ObjectStore::FileWriter : public ObjectWriter {
public:
    // The temporary file sits inside the store's directory, so the rename in commit stays on one
    // filesystem; O_TRUNC empties any file left at that path.
    FileWriter(ObjectStore& store, std::string key, std::string tempPath)
        : m_store(store), m_key(std::move(key)), m_tempPath(std::move(tempPath)),
          m_fd(::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (m_fd.get() < 0)
            throw std::runtime_error("cannot create " + m_tempPath);
    }
    ~FileWriter() override
    {
        // Once rename has succeeded the temporary path no longer exists, so it is unlinked only
        // for an uncommitted writer.
        if (!m_committed)
            ::unlink(m_tempPath.c_str());
    }
    void write(const char* data, size_t size) override
    {
        // Each chunk is hashed whole before writing; the loop then covers partial writes and
        // EINTR, and a failed or zero-byte write throws.
        m_md5.update(data, size);
        while (size > 0) {
            const ssize_t put = ::write(m_fd.get(), data, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                throw std::runtime_error("cannot write " + m_tempPath);
            data += put;
            size -= static_cast<size_t>(put);
        }
    }
    std::string commit() override
    {
        const std::string md5 = Poco::DigestEngine::digestToHex(m_md5.digest());
        const std::string path = m_store.fileFor(m_key);
        // rename replaces any file already at the key's path in one step.
        if (::rename(m_tempPath.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot store " + path);
        m_committed = true;
        // Reopened at its final path; publish throws when the reopen fails, though the file stays
        // renamed into place.
        m_store.publish(m_key, openFile(path, md5));
        return md5;
    }

private:
    ObjectStore& m_store;
    std::string m_key;
    std::string m_tempPath;
    UniqueFd m_fd;
    Poco::MD5Engine m_md5;
    bool m_committed = false;
};

ObjectStore::ObjectStore(std::string directory) : m_directory(std::move(directory))
{
    if (onDisk())
        Poco::File(m_directory).createDirectories();
}

ObjectStore::~ObjectStore() = default;

std::unique_ptr<ObjectWriter> ObjectStore::create(const std::string& key)
{
    if (!onDisk())
        return std::make_unique<MemoryWriter>(*this, key);
    // The counter is taken under the lock, and the pid plus counter make a name such as
    // ".incoming-1234-0" that no other writer in this or another process shares.
    uint64_t temp = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        temp = m_nextTemp++;
    }
    return std::make_unique<FileWriter>(
        *this, key, m_directory + "/.incoming-" + std::to_string(::getpid()) + "-" + std::to_string(temp));
}

std::shared_ptr<const StoredObject> ObjectStore::find(const std::string& key) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(key);
        if (it != m_objects.end())
            return it->second;
    }
    // A file found on disk is opened with an empty MD5 and is not added to the map, so keys() does
    // not list it.
    return onDisk() ? openFile(fileFor(key), "") : nullptr;
}

std::string ObjectStore::put(const std::string& key, const std::string& content)
{
    std::unique_ptr<ObjectWriter> writer = create(key);
    writer->write(content.data(), content.size());
    return writer->commit();
}

void ObjectStore::compose(const std::string& key, std::vector<std::shared_ptr<const StoredObject>> parts)
{
    // Built before locking; the parts are held by shared_ptr, so they stay readable even if their
    // own keys are later replaced or removed.
    auto object = std::make_shared<DigestOnDemand>(std::make_shared<ConcatenatedObject>(std::move(parts)));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A file an earlier upload left under the key would tell another story than the store.
    if (onDisk())
        ::unlink(fileFor(key).c_str());
    m_objects[key] = std::move(object);
}

std::optional<std::string> ObjectStore::contents(const std::string& key) const
{
    const std::shared_ptr<const StoredObject> object = find(key);
    if (!object)
        return std::nullopt;
    std::string content(object->size(), '\0');
    // Shrinks to what read returned when it yields fewer than size() bytes.
    content.resize(object->read(0, content.data(), content.size()));
    return content;
}

bool ObjectStore::remove(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool removed = m_objects.erase(key) > 0;
    // The file is unlinked even when a map entry was erased; true when either removal happened.
    if (onDisk())
        removed = ::unlink(fileFor(key).c_str()) == 0 || removed;
    return removed;
}

std::vector<std::string> ObjectStore::keys() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> keys;
    for (const auto& entry : m_objects)
        keys.push_back(entry.first);
    return keys;
}

std::string ObjectStore::fileFor(const std::string& key) const
{
    std::string name;
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        // A leading dot is escaped, so no key can name ".", "..", or the ".incoming-" temporary
        // files.
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0)) {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            // "%%%02X" writes '%' and two uppercase hex digits, which with the terminator fill the
            // 4 bytes: "a/b" becomes "a%2Fb", and '%' itself becomes "%25", so distinct keys give
            // distinct names.
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return m_directory + "/" + name;
}

void ObjectStore::publish(const std::string& key, std::shared_ptr<const StoredObject> object)
{
    // A null object comes from a failed reopen in FileWriter::commit; throwing keeps null pointers
    // out of the map.
    if (!object)
        throw std::runtime_error("cannot reopen stored object " + key);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[key] = std::move(object);
}

} // namespace fv_test
