#pragma once

#include "shared/models/clipboard_item.h"
#include "shared/models/device.h"
#include "shared/services/box_key.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta {

// The record type id under which each model type is stored (type byte 32 + id).
template<typename T>
struct RecordTypeId;
template<>
struct RecordTypeId<Device> {
    static constexpr quint8 value = 0;
};
template<>
struct RecordTypeId<ClipboardItem> {
    static constexpr quint8 value = 1;
};

// A date-time without time zone (type 16): milliseconds since the epoch, kept as read.
struct BoxLocalDateTime {
    double msecs = 0;
    bool operator==(const BoxLocalDateTime &) const = default;
};

// A list of references into another box (type 12).
struct BoxReferenceList {
    QString boxName;
    std::vector<BoxKey> keys;
};

// A record of a registered record type; `object` points to the model (e.g. Device).
struct BoxRecord {
    quint8 typeId = 0;
    std::shared_ptr<void> object;
};

class BoxValue;
using BoxValueList = std::vector<BoxValue>;
using BoxValueMap = std::vector<std::pair<BoxValue, BoxValue>>;

// One typed value of a box. Copies share record objects: a record read from a box is one
// instance, whichever copy of the value it is reached through.
class BoxValue {
public:
    using Data = std::variant<std::monostate, // 0 null
                              qint64,         // 1 integer
                              double,         // 2 double
                              bool,           // 3 boolean
                              QString,        // 4 text
                              QByteArray,     // 5 byte list
                              std::vector<qint64>, // 6
                              std::vector<double>, // 7
                              std::vector<bool>,   // 8
                              QStringList,         // 9
                              BoxValueList,        // 10
                              BoxValueMap,         // 11
                              BoxReferenceList,    // 12
                              BoxLocalDateTime,    // 16
                              QDateTime,           // 18
                              BoxRecord>;          // 32 + n

    BoxValue() = default;
    BoxValue(std::nullptr_t) {}
    BoxValue(int v) : m_data(qint64(v)) {}
    BoxValue(qint64 v) : m_data(v) {}
    BoxValue(double v) : m_data(v) {}
    BoxValue(bool v) : m_data(v) {}
    BoxValue(QString v) : m_data(std::move(v)) {}
    BoxValue(const char *v) : m_data(QString::fromUtf8(v)) {}
    BoxValue(QByteArray v) : m_data(std::move(v)) {}
    BoxValue(std::vector<qint64> v) : m_data(std::move(v)) {}
    BoxValue(std::vector<double> v) : m_data(std::move(v)) {}
    BoxValue(std::vector<bool> v) : m_data(std::move(v)) {}
    BoxValue(QStringList v) : m_data(std::move(v)) {}
    BoxValue(BoxValueList v) : m_data(std::move(v)) {}
    BoxValue(BoxValueMap v) : m_data(std::move(v)) {}
    BoxValue(BoxReferenceList v) : m_data(std::move(v)) {}
    BoxValue(BoxLocalDateTime v) : m_data(v) {}
    BoxValue(QDateTime v) : m_data(std::move(v)) {}
    BoxValue(BoxRecord v) : m_data(std::move(v)) {}
    // A model record (Device, ClipboardItem); a null pointer is the null value.
    template<typename T, quint8 Id = RecordTypeId<T>::value>
    BoxValue(std::shared_ptr<T> record)
    {
        if (record)
            m_data = BoxRecord{Id, std::shared_ptr<void>(std::move(record))};
    }

    const Data &data() const { return m_data; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_data); }
    template<typename A>
    const A *as() const
    {
        return std::get_if<A>(&m_data);
    }
    // The record of model type T, or null when the value holds something else.
    template<typename T>
    std::shared_ptr<T> record() const
    {
        const auto *r = std::get_if<BoxRecord>(&m_data);
        if (!r || r->typeId != RecordTypeId<T>::value)
            return nullptr;
        return std::static_pointer_cast<T>(r->object);
    }
    // The record's type id, or -1 when the value is not a record.
    int recordTypeId() const
    {
        const auto *r = std::get_if<BoxRecord>(&m_data);
        return r ? r->typeId : -1;
    }

private:
    Data m_data;
};

} // namespace orvanta
