/*
 * Wraps SANE's index-based option calls so callers work by option name. Every public function
 * starts with find, which walks the descriptors from index 1 until the backend returns null and
 * takes the first active option with that name. The descriptor is then fetched again and its type
 * and constraint are checked before any read or write. Numbers travel as double: fromWord and
 * toWord convert SANE_Word with SANE's fixed-point macros for FIXED options and by rounding for
 * INT. setNumber relies on allowed to move the requested value onto the device's constraint before
 * it sets it.
 */
#include "SaneOptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace twain::options {
namespace {

const SANE_Option_Descriptor* descriptor(SANE_Handle handle, SANE_Int index) {
    return sane_get_option_descriptor(handle, index);
}

// Only single-word options count as numbers; array options, whose size is larger, are refused.
bool isNumber(const SANE_Option_Descriptor* d) {
    return (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word);
}

double fromWord(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

SANE_Word toWord(const SANE_Option_Descriptor* d, double v) {
    // INT options round half away from zero, so 299.5 becomes 300.
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

} // namespace

std::optional<SANE_Int> find(SANE_Handle handle, const char* name) {
    // Index 0 is skipped because SANE reserves option 0 for the option count. The loop ends only
    // when the backend returns no descriptor.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = descriptor(handle, i);
        if (!d) return std::nullopt;
        // An option that is currently inactive is not found, so it reads as absent. If two options
        // share a name, the first active one wins.
        if (d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) return i;
    }
}

QStringList stringList(SANE_Handle handle, const char* name) {
    QStringList out;
    const auto index = find(handle, name);
    if (!index) return out;
    const SANE_Option_Descriptor* d = descriptor(handle, *index);
    if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return out;
    // The list ends at a null entry; a null list gives an empty result.
    for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
        out << QString::fromUtf8(*s);
    return out;
}

QString stringValue(SANE_Handle handle, const char* name) {
    const auto index = find(handle, name);
    if (!index) return {};
    const SANE_Option_Descriptor* d = descriptor(handle, *index);
    if (d->type != SANE_TYPE_STRING || d->size <= 0) return {};
    // The buffer is one byte longer than the option and zeroed, so the value is null-terminated
    // even when the device fills all `size` bytes.
    std::vector<char> buffer(size_t(d->size) + 1, '\0');
    if (sane_control_option(handle, *index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return {};
    return QString::fromUtf8(buffer.data());
}

bool setString(SANE_Handle handle, const char* name, const QString& value) {
    const auto index = find(handle, name);
    if (!index) return false;
    const SANE_Option_Descriptor* d = descriptor(handle, *index);
    if (d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    QByteArray bytes = value.toUtf8();
    // The value must fit with its terminating null: an option of size 8 takes at most 7 bytes. The
    // rest is then padded with zeros up to the option's full size.
    if (bytes.size() >= d->size) return false;
    bytes.resize(d->size, '\0');
    return sane_control_option(handle, *index, SANE_ACTION_SET_VALUE, bytes.data(), nullptr) ==
           SANE_STATUS_GOOD;
}

std::optional<double> number(SANE_Handle handle, const char* name) {
    const auto index = find(handle, name);
    if (!index) return std::nullopt;
    const SANE_Option_Descriptor* d = descriptor(handle, *index);
    if (!isNumber(d)) return std::nullopt;
    SANE_Word w = 0;
    if (sane_control_option(handle, *index, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return fromWord(d, w);
}

// A read-only number gives nullopt, so the dialog and setNumber treat it as having no allowed
// values.
std::optional<Allowed> allowed(SANE_Handle handle, const char* name) {
    const auto index = find(handle, name);
    if (!index) return std::nullopt;
    const SANE_Option_Descriptor* d = descriptor(handle, *index);
    if (!isNumber(d) || !SANE_OPTION_IS_SETTABLE(d->cap)) return std::nullopt;
    Allowed a;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        a.isRange = true;
        a.min = fromWord(d, d->constraint.range->min);
        a.max = fromWord(d, d->constraint.range->max);
        // A quant of 0 gives step 0, meaning any value in the range.
        a.step = fromWord(d, d->constraint.range->quant);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // The first word counts the ones after it.
        for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i)
            a.list << fromWord(d, d->constraint.word_list[i]);
    } else {
        // Without a constraint the option is treated as a range of 1 to 1e6 with no step.
        a.isRange = true;
        a.min = 1;
        a.max = 1e6;
    }
    return a;
}

bool setNumber(SANE_Handle handle, const char* name, double value) {
    const auto index = find(handle, name);
    // allowed runs find again; both lookups must succeed before anything is set.
    const auto range = allowed(handle, name);
    if (!index || !range) return false;
    double chosen = value;
    if (range->isRange) {
        chosen = std::clamp(value, range->min, range->max);
        if (range->step > 0)
            chosen = range->min + std::round((chosen - range->min) / range->step) * range->step;
    } else if (!range->list.isEmpty()) {
        // Picks the nearest list entry. Because the comparison is strict, a tie keeps the earlier
        // entry, so list {150, 300} and value 225 give 150. With an empty list the value is sent
        // unchanged.
        chosen = range->list.first();
        for (double v : range->list)
            if (std::abs(v - value) < std::abs(chosen - value)) chosen = v;
    }
    SANE_Word w = toWord(descriptor(handle, *index), chosen);
    return sane_control_option(handle, *index, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

int feederEntry(const QStringList& sources) {
    // Backends name their feeder differently:
    // - "Automatic Document Feeder": SANE's standard text, used by the test backend and many others;
    // - "ADF", "ADF Front", "Document Feeder", "Feeder": shorter forms of other backends; "ADF Front"
    //   is the front side of a two-sided feeder, which is what a one-sided scan wants;
    // - "ADF Duplex", "Duplex", "ADF Back": two sides (two pictures per sheet) or the back side
    //   only; taken only when the device has no one-sided feeder.
    int fallback = -1;
    // Matching ignores case. The first one-sided feeder entry is returned at once. Duplex or back
    // entries are only remembered, the first of them as the fallback, so {"ADF Duplex", "Flatbed",
    // "ADF"} gives 2 and {"Flatbed", "ADF Duplex"} gives 1.
    for (int i = 0; i < sources.size(); ++i) {
        const QString s = sources[i].toLower();
        const bool feeder = s.contains(QLatin1String("adf")) || s.contains(QLatin1String("feeder")) ||
                            s.contains(QLatin1String("duplex"));
        if (!feeder) continue;
        if (s.contains(QLatin1String("duplex")) || s.contains(QLatin1String("back"))) {
            if (fallback < 0) fallback = i;
            continue;
        }
        return i;
    }
    return fallback;
}

} // namespace twain::options
