// A one-dimensional dataset that grows by values: int64 or float64,
// unlimited and stored in chunks of about 1 MiB. Values are gathered in
// memory and written a chunk at a time, as TrevokHdf5Rows does for rows.
//
// flush() writes the values still gathered; values not flushed are lost
// when it is destroyed.
#ifndef TREVOKHDF5COLUMN_H
#define TREVOKHDF5COLUMN_H

#include "TrevokHdf5Object.h"

#include <cstdint>
#include <string>
#include <vector>

class TrevokHdf5Column : public TrevokHdf5Object
{
public:
    static constexpr size_t ChunkValues = (1 << 20) / 8;

    enum class Type
    {
        Int64,
        Float64
    };

    // An empty dataset `name` under `parent`.
    TrevokHdf5Column(hid_t parent, const std::string& name, Type type);

    void append(std::int64_t value);
    void append(double value);
    void flush();

    size_t size() const { return m_written + m_gathered.size(); }

private:
    std::string m_name;
    Type m_type;
    size_t m_written = 0;
    // Both types are 8 bytes: the values' bits, in the dataset's type.
    std::vector<std::uint64_t> m_gathered;
};

#endif
