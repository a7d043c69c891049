#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rizori {

// The small JSON value the command bridge exchanges with the page.
class Json {
  public:
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool value) : m_value(value) {}
    Json(double value) : m_value(value) {}
    Json(int value) : m_value(static_cast<double>(value)) {}
    Json(int64_t value) : m_value(static_cast<double>(value)) {}
    Json(uint64_t value) : m_value(static_cast<double>(value)) {}
    Json(const char* value) : m_value(std::string(value)) {}
    Json(std::string value) : m_value(std::move(value)) {}
    Json(std::string_view value) : m_value(std::string(value)) {}
    Json(Array value) : m_value(std::move(value)) {}
    Json(Object value) : m_value(std::move(value)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(m_value); }
    const bool* as_bool() const { return std::get_if<bool>(&m_value); }
    const double* as_number() const { return std::get_if<double>(&m_value); }
    const std::string* as_string() const { return std::get_if<std::string>(&m_value); }
    const Array* as_array() const { return std::get_if<Array>(&m_value); }
    const Object* as_object() const { return std::get_if<Object>(&m_value); }

    // Member of an object, or nullptr (also when this is no object).
    const Json* find(std::string_view key) const;

    std::string dump() const;
    // Strict JSON text; nesting deeper than 64 levels is refused rather than risking the stack.
    static std::optional<Json> parse(std::string_view text);

    bool operator==(const Json&) const = default;

  private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> m_value;
};

}  // namespace rizori
