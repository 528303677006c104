/*
 * Attaches scalar and one-dimensional attributes to the wrapped object, and provides helpers
 * shared with groups and row datasets: a compound type for complex values and a conversion to
 * valid UTF-8. Each setAttribute builds a dataspace (and, for text, a variable-length UTF-8 string
 * type) and hands it to the private write. write creates the attribute and writes it. Creating a
 * name the object already carries fails in HDF5, which throws here.
 */
#include "TrevokHdf5Object.h"

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does.
size_t sequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte is classified by its high bits: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
    // three and 11110xxx four. A continuation byte, or anything from 0xF8 up, gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Lead bytes 0xC0 and 0xC1 would only encode code points below 0x80, so they are rejected. So
    // is a sequence that runs past the end of the text.
    if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xC2))
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

std::string TrevokHdf5Object::utf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLength(text, i);
        // A single bad sequence makes the whole text be reconverted as Latin-1 from its start. For
        // example, byte 0xE9 becomes 0xC3 0xA9, since 0xC0 | (0xE9 >> 6) is 0xC3 and 0x80 | (0xE9
        // & 0x3F) is 0xA9.
        if (length == 0) {
            std::string converted;
            for (const char c : text) {
                const auto latin1 = static_cast<unsigned char>(c);
                if (latin1 < 0x80) {
                    converted += c;
                } else {
                    converted += static_cast<char>(0xC0 | (latin1 >> 6));
                    converted += static_cast<char>(0x80 | (latin1 & 0x3F));
                }
            }
            return converted;
        }
        i += length;
    }
    return text;
}

TrevokHdf5Handle TrevokHdf5Object::complexType()
{
    TrevokHdf5Handle type(H5Tcreate(H5T_COMPOUND, 2 * sizeof(double)), "make the complex type");
    TrevokHdf5Handle::check(H5Tinsert(type.id(), "r", 0, H5T_NATIVE_DOUBLE), "make the complex type");
    TrevokHdf5Handle::check(H5Tinsert(type.id(), "i", sizeof(double), H5T_NATIVE_DOUBLE), "make the complex type");
    return type;
}

void TrevokHdf5Object::setAttribute(const std::string& name, const std::string& value)
{
    const TrevokHdf5Handle type(H5Tcopy(H5T_C_S1), "make a string type");
    TrevokHdf5Handle::check(H5Tset_size(type.id(), H5T_VARIABLE), "make a string type");
    TrevokHdf5Handle::check(H5Tset_cset(type.id(), H5T_CSET_UTF8), "make a string type");
    const TrevokHdf5Handle space(H5Screate(H5S_SCALAR), "make a dataspace");
    const std::string text = utf8(value);
    // A variable-length string is written from a pointer to a char pointer, so the address of data
    // is passed. text must stay alive until write returns.
    const char* data = text.c_str();
    write(name, type.id(), type.id(), space.id(), &data);
}

void TrevokHdf5Object::setAttribute(const std::string& name, double value)
{
    const TrevokHdf5Handle space(H5Screate(H5S_SCALAR), "make a dataspace");
    write(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space.id(), &value);
}

void TrevokHdf5Object::setAttribute(const std::string& name, std::int64_t value)
{
    const TrevokHdf5Handle space(H5Screate(H5S_SCALAR), "make a dataspace");
    write(name, H5T_STD_I64LE, H5T_NATIVE_INT64, space.id(), &value);
}

void TrevokHdf5Object::setAttribute(const std::string& name, const std::vector<std::int64_t>& values)
{
    const hsize_t count = values.size();
    const TrevokHdf5Handle space(H5Screate_simple(1, &count, nullptr), "make a dataspace");
    write(name, H5T_STD_I64LE, H5T_NATIVE_INT64, space.id(), values.data());
}

void TrevokHdf5Object::write(const std::string& name, hid_t fileType, hid_t memoryType, hid_t space, const void* data)
{
    const std::string what = "write the attribute \"" + name + "\"";
    const TrevokHdf5Handle attribute(H5Acreate2(id(), name.c_str(), fileType, space, H5P_DEFAULT, H5P_DEFAULT), what);
    TrevokHdf5Handle::check(H5Awrite(attribute.id(), memoryType, data), what);
}
