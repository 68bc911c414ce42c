#pragma once
// HashTable: values keyed by text, in a fixed number of buckets whose chains run through one
// growable pool of slots, with a free list of the slots not in use.
//
// Values are QVariant. A number, text or Boolean is stored as a copy. An object is stored by
// reference as a QVariant holding a std::shared_ptr<T> (QVariant::fromValue(ptr)): every value
// read back shares the same object, and the table's reference goes when the entry is removed or
// the table is emptied or destroyed.
//
// Keys come back in bucket order (bucket 0 up), and in adding order within a bucket. The hash
// code of a key is the XOR of its three-character groups, each group read as word = word * 256 +
// code, where the code is the character's signed 16-bit value in the ANSI code page; the bucket
// is the hash code modulo the bucket count, a negative remainder moved into range by adding the
// bucket count. Example: COM3 has the hash code 4411262 and, of 1024 buckets, bucket 894.
//
// Used on one thread only.

#include "RaisedError.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <vector>

// Errors the table raises: 1001 "Invalid key" (an empty key), 1001 "The Hash Table isn't empty"
// (IgnoreCase written on a table with entries), 457 (Add of a key that is present),
// 5 (Remove of a missing key, or SetSize with fewer than one bucket), 9 (GetKey out of range).
class HashTableError : public RaisedError {
public:
    using RaisedError::RaisedError;
};

class HashTable {
public:
    // An empty table: SetSize(1024, 2048, 1024).
    HashTable();

    // Keys are compared in upper case when on. Writing it throws 1001 when the table holds entries.
    bool IgnoreCase() const { return m_ignoreCase; }
    void IgnoreCase(bool newValue);

    // Empties the table and rebuilds it with HashSize buckets and a pool of ListSize free slots
    // that grows by ChunkSize slots whenever it runs out. A ListSize or ChunkSize below 1 keeps
    // the current one. A HashSize below 1 throws 5 and changes nothing.
    void SetSize(int32_t HashSize, int32_t ListSize, int32_t ChunkSize);

    bool Exists(const QString& key) const;

    // Adds a key; throws 457 and changes nothing when it is present.
    void Add(const QString& key, const QVariant& value);

    // The key stored in pool slot Index + 1 (pool order; a removed entry's key stays in its slot
    // until the slot is reused). Throws 9 when the slot lies beyond the pool.
    QString GetKey(int32_t Index) const;

    // The value of the key, or an invalid QVariant when it is missing.
    QVariant Item(const QString& key) const;
    // Sets the value of the key, adding the key when it is missing.
    void Item(const QString& key, const QVariant& value);

    // Removes the key; throws 5 when it is missing. Its slot becomes the first free one.
    void Remove(const QString& key);

    // Empties the table, keeping its sizes.
    void RemoveAll();

    int32_t count() const { return m_count; }

    // Keys and values in the same order: bucket order, then adding order within a bucket.
    QStringList Keys() const;
    QVariantList Values() const;

    // The hash code of a key, as the table computes it (the key as given; no case folding).
    static int32_t HashCode(const QString& key);

private:
    struct Slot {
        QString key;
        QVariant value;
        int32_t next = 0;
    };
    struct Found {
        int32_t slot = 0;
        int32_t previous = 0; // 0: the slot heads its bucket
        int32_t bucket = 0;
    };

    Slot& at(int64_t s) { return m_pool[static_cast<size_t>(s)]; }
    const Slot& at(int64_t s) const { return m_pool[static_cast<size_t>(s)]; }
    int32_t& head(int32_t bucket) { return m_buckets[static_cast<size_t>(bucket)]; }
    int32_t head(int32_t bucket) const { return m_buckets[static_cast<size_t>(bucket)]; }
    QString normalized(const QString& key) const;
    int32_t bucketOf(const QString& key) const;
    Found search(const QString& key) const;
    int32_t create(const QString& key, int32_t bucket, int32_t last);
    void grow(int32_t n);

    std::vector<int32_t> m_buckets;
    std::vector<Slot> m_pool;
    int32_t m_freeHead = 0;
    int32_t m_hashSize = 0;
    int32_t m_listSize = 0;
    int32_t m_chunkSize = 0;
    int32_t m_count = 0;
    bool m_ignoreCase = false;
};
