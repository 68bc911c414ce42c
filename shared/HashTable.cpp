#include "HashTable.h"

#include "codepage.h"

#include <limits>

namespace {

[[noreturn]] void raise(int number, const char* description) {
    throw HashTableError(number, QString::fromLatin1(description));
}

} // namespace

HashTable::HashTable() {
    SetSize(1024, 2048, 1024);
}

void HashTable::IgnoreCase(bool newValue) {
    if (m_count > 0) raise(1001, "The Hash Table isn't empty");
    m_ignoreCase = newValue;
}

void HashTable::SetSize(int32_t HashSize, int32_t ListSize, int32_t ChunkSize) {
    if (HashSize < 1) raise(5, "Invalid procedure call or argument");
    if (ListSize >= 1) m_listSize = ListSize;
    if (ChunkSize >= 1) m_chunkSize = ChunkSize;
    m_hashSize = HashSize;
    m_count = 0;
    m_freeHead = 0;
    m_buckets.assign(static_cast<size_t>(HashSize), 0);
    std::vector<Slot>(1).swap(m_pool);
    grow(m_listSize);
}

int32_t HashTable::HashCode(const QString& key) {
    const auto* units = reinterpret_cast<const char16_t*>(key.utf16());
    const qsizetype n = key.size();
    uint32_t hash = 0;
    for (qsizetype start = 0; start < n; start += 3) {
        // Unsigned arithmetic wraps where a signed 32-bit word would; the bits are the same.
        uint32_t word = 0;
        for (qsizetype i = start; i < n && i < start + 3; ++i)
            word = word * 256u + static_cast<uint32_t>(static_cast<int32_t>(codepage::ansiCode(units[i])));
        hash ^= word;
    }
    return static_cast<int32_t>(hash);
}

QString HashTable::normalized(const QString& key) const {
    if (key.isEmpty()) raise(1001, "Invalid key");
    return m_ignoreCase ? key.toUpper() : key;
}

int32_t HashTable::bucketOf(const QString& key) const {
    int32_t bucket = HashCode(key) % m_hashSize;
    if (bucket < 0) bucket += m_hashSize;
    return bucket;
}

HashTable::Found HashTable::search(const QString& key) const {
    Found found;
    found.bucket = bucketOf(key);
    for (int32_t s = head(found.bucket); s != 0; s = at(s).next) {
        if (at(s).key == key) {
            found.slot = s;
            return found;
        }
        found.previous = s;
    }
    return found;
}

void HashTable::grow(int32_t n) {
    const auto first = static_cast<int64_t>(m_pool.size());
    if (first + n > std::numeric_limits<int32_t>::max()) raise(7, "Out of memory");
    m_pool.resize(static_cast<size_t>(first + n));
    for (int64_t s = first; s < first + n; ++s)
        at(s).next = static_cast<int32_t>(s + 1);
    m_pool.back().next = m_freeHead;
    m_freeHead = static_cast<int32_t>(first);
}

int32_t HashTable::create(const QString& key, int32_t bucket, int32_t last) {
    if (m_freeHead == 0) grow(m_chunkSize);
    const int32_t s = m_freeHead;
    Slot& slot = at(s);
    m_freeHead = slot.next;
    slot.next = 0;
    slot.key = key;
    ++m_count;
    if (last == 0)
        head(bucket) = s;
    else
        at(last).next = s;
    return s;
}

bool HashTable::Exists(const QString& key) const {
    return search(normalized(key)).slot != 0;
}

void HashTable::Add(const QString& key, const QVariant& value) {
    const QString k = normalized(key);
    const Found found = search(k);
    if (found.slot != 0) raise(457, "This key is already associated with an element of this collection");
    at(create(k, found.bucket, found.previous)).value = value;
}

QString HashTable::GetKey(int32_t Index) const {
    const int64_t slot = int64_t{Index} + 1;
    if (slot < 0 || slot >= static_cast<int64_t>(m_pool.size())) raise(9, "Subscript out of range");
    return at(slot).key;
}

QVariant HashTable::Item(const QString& key) const {
    const Found found = search(normalized(key));
    return found.slot != 0 ? at(found.slot).value : QVariant();
}

void HashTable::Item(const QString& key, const QVariant& value) {
    const QString k = normalized(key);
    const Found found = search(k);
    const int32_t s = found.slot != 0 ? found.slot : create(k, found.bucket, found.previous);
    at(s).value = value;
}

void HashTable::Remove(const QString& key) {
    const Found found = search(normalized(key));
    if (found.slot == 0) raise(5, "Invalid procedure call or argument");
    Slot& slot = at(found.slot);
    if (found.previous == 0)
        head(found.bucket) = slot.next;
    else
        at(found.previous).next = slot.next;
    slot.next = m_freeHead;
    // The entry is gone, so an object it referred to must not be kept alive by the free slot.
    slot.value = QVariant();
    m_freeHead = found.slot;
    --m_count;
}

void HashTable::RemoveAll() {
    SetSize(m_hashSize, m_listSize, m_chunkSize);
}

QStringList HashTable::Keys() const {
    QStringList keys;
    keys.reserve(m_count);
    for (int32_t first : m_buckets)
        for (int32_t s = first; s != 0; s = at(s).next)
            keys.append(at(s).key);
    return keys;
}

QVariantList HashTable::Values() const {
    QVariantList values;
    values.reserve(m_count);
    for (int32_t first : m_buckets)
        for (int32_t s = first; s != 0; s = at(s).next)
            values.append(at(s).value);
    return values;
}
