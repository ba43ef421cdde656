// Where a JSON text stopped being readable, named as a path to the value ("servers[0].endpoint.port").
// The parser refuses a number beyond the range of a double (1e400) with an exception of its own kind;
// a tool that reports a bad value by its path needs that path, which the parser does not give.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct JsonFault {
    std::string path;          // "" for the top-level value
    std::string token;         // the text the parser stopped at, e.g. "1e400"
    std::size_t byte = 0;      // where it stopped
    bool numberOutOfRange = false;
    bool found = false;        // false: the text reads without fault
};

namespace detail {

// Reads the text without keeping it, and tracks the path of the value being read.
template <typename BasicJson> class JsonFaultFinder : public nlohmann::json_sax<BasicJson> {
public:
    using Sax = nlohmann::json_sax<BasicJson>;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(typename Sax::number_integer_t) override { return value(); }
    bool number_unsigned(typename Sax::number_unsigned_t) override { return value(); }
    bool number_float(typename Sax::number_float_t, const typename Sax::string_t &) override { return value(); }
    bool string(typename Sax::string_t &) override { return value(); }
    bool binary(typename Sax::binary_t &) override { return value(); }
    bool start_object(std::size_t) override
    {
        m_frames.push_back(Frame{false, 0, {}, false});
        return true;
    }
    bool key(typename Sax::string_t &name) override
    {
        m_frames.back().key = name;
        m_frames.back().keyed = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        m_frames.push_back(Frame{true, 0, {}, false});
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string &lastToken, const nlohmann::detail::exception &error) override
    {
        fault.found = true;
        fault.byte = position;
        fault.token = lastToken;
        fault.numberOutOfRange = error.id == 406;
        fault.path = path();
        return false;
    }

    JsonFault fault;

private:
    struct Frame {
        bool array;
        std::size_t index; // of the element being read, in an array
        std::string key;   // of the member being read, in an object
        bool keyed;        // a key has been read in this object
    };

    bool value()
    {
        if (!m_frames.empty() && m_frames.back().array)
            ++m_frames.back().index;
        return true;
    }
    bool close()
    {
        m_frames.pop_back();
        return value();
    }
    std::string path() const
    {
        std::string text;
        for (const Frame &frame : m_frames) {
            if (frame.array)
                text += "[" + std::to_string(frame.index) + "]";
            else if (frame.keyed)
                text += (text.empty() ? "" : ".") + printable(frame.key);
        }
        return text;
    }
    // A key is the file's own text: its control characters must not break the one-line message
    // that names it.
    static std::string printable(const std::string &key)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (const char c : key) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\n')
                text += "\\n";
            else if (c == '\r')
                text += "\\r";
            else if (c == '\t')
                text += "\\t";
            else if (byte < 0x20 || byte == 0x7f)
                text += std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xf];
            else
                text += c;
        }
        return text;
    }

    std::vector<Frame> m_frames;
};

} // namespace detail

// The first fault of the text, with the path of the value it lies in; `found` false when there is none.
template <typename BasicJson = nlohmann::json> JsonFault findJsonFault(std::string_view text)
{
    detail::JsonFaultFinder<BasicJson> finder;
    BasicJson::sax_parse(text, &finder);
    return finder.fault;
}

} // namespace zarn
