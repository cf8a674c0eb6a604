// The store's tables as column lists, used only inside the store: each list
// names a table's columns in the order of its CREATE TABLE and the row field
// each one maps to. Every statement that reads or writes a whole row is
// written from its list, so a row is read and bound by column name and never
// by position: a file whose table has its columns in another order, or holds
// one a later build added, reads the same.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "store/profile_store.h"

namespace store_rows {

// A t_configdata row; only the store writes them (SeedConfig).
struct ConfigRow {
    int configId = 0;
    int profile = 0;
    CString key;
    CString value;
};

// One column and the row field it maps to: an integer or a text.
template <typename Row>
struct Column {
    constexpr Column(const char* n, int Row::*f) : name(n), intField(f) {}
    constexpr Column(const char* n, CString Row::*f) : name(n), textField(f) {}
    const char* name;
    int Row::*intField = nullptr;
    CString Row::*textField = nullptr;
};

// name: the table; columns: every column the store uses, the row id
// (INTEGER PRIMARY KEY AUTOINCREMENT, given by SQLite on insert) first.
template <typename Row>
struct Table;

template <>
struct Table<ConfigRow> {
    static constexpr const char* name = "t_configdata";
    static constexpr std::array<Column<ConfigRow>, 4> columns{{
        {"config_id", &ConfigRow::configId},
        {"profile", &ConfigRow::profile},
        {"key", &ConfigRow::key},
        {"value", &ConfigRow::value},
    }};
};

template <>
struct Table<ProfileRow> {
    static constexpr const char* name = "t_profile_data";
    static constexpr std::array<Column<ProfileRow>, 5> columns{{
        {"profile", &ProfileRow::profile},
        {"name", &ProfileRow::name},
        {"status", &ProfileRow::status},
        {"app", &ProfileRow::app},
        {"type", &ProfileRow::type},
    }};
};

template <>
struct Table<KeyAssignmentRow> {
    static constexpr const char* name = "t_key_macro_data";
    static constexpr std::array<Column<KeyAssignmentRow>, 11> columns{{
        {"key_id", &KeyAssignmentRow::keyId},
        {"profile", &KeyAssignmentRow::profile},
        {"fn_layer", &KeyAssignmentRow::fnLayer},
        {"key_code", &KeyAssignmentRow::keyCode},
        {"layout_value", &KeyAssignmentRow::layoutValue},
        {"layout_desc", &KeyAssignmentRow::layoutDesc},
        {"macro_type", &KeyAssignmentRow::macroType},
        {"macro_value", &KeyAssignmentRow::macroValue},
        {"macro_value2", &KeyAssignmentRow::macroValue2},
        {"macro_value3", &KeyAssignmentRow::macroValue3},
        {"macro_desc", &KeyAssignmentRow::macroDesc},
    }};
};

template <>
struct Table<KeyOtherDataRow> {
    static constexpr const char* name = "t_key_otherdata";
    static constexpr std::array<Column<KeyOtherDataRow>, 4> columns{{
        {"macro_value", &KeyOtherDataRow::macroValue},
        {"macro_desc", &KeyOtherDataRow::macroDesc},
        {"param", &KeyOtherDataRow::param},
        {"type", &KeyOtherDataRow::type},
    }};
};

template <>
struct Table<MacroRow> {
    static constexpr const char* name = "t_macro_data";
    static constexpr std::array<Column<MacroRow>, 6> columns{{
        {"macro_id", &MacroRow::macroId},
        {"play_times", &MacroRow::playTimes},
        {"delay_type", &MacroRow::delayType},
        {"delay_time", &MacroRow::delayTime},
        {"link_count", &MacroRow::linkCount},
        {"name", &MacroRow::name},
    }};
};

template <>
struct Table<MacroRecordRow> {
    static constexpr const char* name = "t_macrorecord";
    static constexpr std::array<Column<MacroRecordRow>, 7> columns{{
        {"record_id", &MacroRecordRow::recordId},
        {"macro_id", &MacroRecordRow::macroId},
        {"type", &MacroRecordRow::type},
        {"record_index", &MacroRecordRow::recordIndex},
        {"desc", &MacroRecordRow::desc},
        {"value", &MacroRecordRow::value},
        {"delay_time", &MacroRecordRow::delayTime},
    }};
};

template <>
struct Table<LightSettingRow> {
    static constexpr const char* name = "t_light_data";
    static constexpr std::array<Column<LightSettingRow>, 13> columns{{
        {"light_id", &LightSettingRow::lightId},
        {"profile", &LightSettingRow::profile},
        {"name", &LightSettingRow::name},
        {"mode", &LightSettingRow::mode},
        {"brightness", &LightSettingRow::brightness},
        {"speed", &LightSettingRow::speed},
        {"direction", &LightSettingRow::direction},
        {"colorful", &LightSettingRow::colorful},
        {"colorindex", &LightSettingRow::colorindex},
        {"color_value", &LightSettingRow::colorValue},
        {"config_func", &LightSettingRow::configFunc},
        {"reserved", &LightSettingRow::reserved},
        {"status", &LightSettingRow::status},
    }};
};

template <>
struct Table<KeyLightRow> {
    static constexpr const char* name = "t_key_light_data";
    static constexpr std::array<Column<KeyLightRow>, 5> columns{{
        {"keylight_id", &KeyLightRow::keylightId},
        {"profile", &KeyLightRow::profile},
        {"light_id", &KeyLightRow::lightId},
        {"key_code", &KeyLightRow::keyCode},
        {"key_rgb", &KeyLightRow::keyRgb},
    }};
};

template <>
struct Table<MusicLayerRow> {
    static constexpr const char* name = "t_musiclayer_data";
    static constexpr std::array<Column<MusicLayerRow>, 9> columns{{
        {"layer_id", &MusicLayerRow::layerId},
        {"profile", &MusicLayerRow::profile},
        {"name", &MusicLayerRow::name},
        {"deviceindex", &MusicLayerRow::deviceindex},
        {"foremode", &MusicLayerRow::foremode},
        {"fore_amplitude", &MusicLayerRow::foreAmplitude},
        {"backmode", &MusicLayerRow::backmode},
        {"backb_right", &MusicLayerRow::backbRight},
        {"sel", &MusicLayerRow::selected},
    }};
};

// Some of a table's columns, picked by name at compile time (a name the list
// does not hold does not compile): what an UPDATE writes.
template <typename Row, std::size_t N>
struct ColumnSet {
    std::array<std::size_t, N> at;
};

template <typename Row>
consteval std::size_t ColumnIndex(std::string_view name) {
    for (std::size_t i = 0; i < Table<Row>::columns.size(); ++i)
        if (std::string_view(Table<Row>::columns[i].name) == name) return i;
    throw "no such column in the table's list";
}

template <typename Row, typename... Names>
consteval ColumnSet<Row, sizeof...(Names)> Pick(Names... names) {
    return {{ColumnIndex<Row>(names)...}};
}

// "a, b, c": the columns from `first` on.
template <typename Row>
std::string ColumnNames(std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < Table<Row>::columns.size(); ++i) {
        if (!out.empty()) out += ", ";
        out += Table<Row>::columns[i].name;
    }
    return out;
}

// Every column of the row, in list order, with `rest` (a WHERE, an ORDER BY)
// after the table.
template <typename Row>
std::string SelectSql(std::string_view rest) {
    static const std::string head = "SELECT " + ColumnNames<Row>(0) + " FROM " + Table<Row>::name;
    std::string sql = head;
    if (!rest.empty()) (sql += ' ') += rest;
    return sql;
}

// Every column but the row id, in list order.
template <typename Row>
const std::string& InsertSql() {
    static const std::string sql = [] {
        std::string marks;
        for (std::size_t i = 1; i < Table<Row>::columns.size(); ++i) marks += i == 1 ? "?" : ", ?";
        return std::string("INSERT INTO ") + Table<Row>::name + "(" + ColumnNames<Row>(1) + ") VALUES (" + marks + ")";
    }();
    return sql;
}

// "UPDATE t SET a = ?, b = ? <rest>" for the picked columns, in their order.
template <typename Row, std::size_t N>
std::string UpdateSql(const ColumnSet<Row, N>& set, std::string_view rest) {
    std::string sql = std::string("UPDATE ") + Table<Row>::name + " SET ";
    for (std::size_t k = 0; k < N; ++k) {
        if (k) sql += ", ";
        (sql += Table<Row>::columns[set.at[k]].name) += " = ?";
    }
    (sql += ' ') += rest;
    return sql;
}

}  // namespace store_rows
