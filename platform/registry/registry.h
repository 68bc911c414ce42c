#pragma once
// A small registry: keys in a tree, each with named string and DWORD values.
//
// Kept in files under ORVANE_REGISTRY_DIR (default /var/lib/orvane/registry), one folder per
// key. Key paths use "\" between their parts; parts are compared without regard to letter case.
// Every write replaces the key's value file atomically. A key part that is empty, "." or ".."
// or holds "/" is refused, so no key path reaches outside the store.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace registry {

enum class Root { ClassesRoot, CurrentUser, LocalMachine };

// The folder that holds the store (read from the environment on every call).
QString storeDirectory();

bool createKey(Root root, const QString& keyPath);
bool keyExists(Root root, const QString& keyPath);
// Deletes the key with everything below it; true also when it did not exist.
bool deleteKey(Root root, const QString& keyPath);
// Names of the direct sub-keys (as stored: lower case), sorted.
QStringList subKeys(Root root, const QString& keyPath);

// Setting a value creates its key when missing. An empty name is the key's default value.
bool setString(Root root, const QString& keyPath, const QString& name, const QString& value);
bool setDword(Root root, const QString& keyPath, const QString& name, uint32_t value);
bool deleteValue(Root root, const QString& keyPath, const QString& name);

std::optional<QString> getString(Root root, const QString& keyPath, const QString& name);
std::optional<uint32_t> getDword(Root root, const QString& keyPath, const QString& name);
// Value names of the key, sorted.
QStringList valueNames(Root root, const QString& keyPath);

} // namespace registry
