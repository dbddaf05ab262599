#include "platform/settings_store.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <system_error>

#include "codecs/error.h"

namespace tessellor::platform {

namespace {

QString settingName(const std::string& name) {
    return QStringLiteral("Settings/") + QString::fromStdString(name);
}

}  // namespace

std::filesystem::path SettingsStore::defaultFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(config.toStdString()) / "ServiceModules";
}

SettingsStore::SettingsStore(const std::filesystem::path& folder, const std::string& key)
    : m_file(folder / (key + ".ini")) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure)
        throw codecs::Error("The settings folder " + folder.string() + " cannot be created.");
    const QString path = QString::fromStdString(m_file.string());
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        throw codecs::Error("The settings file " + m_file.string() + " cannot be written.");
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (m_settings->status() != QSettings::NoError)
        throw codecs::Error("The settings file " + m_file.string() + " cannot be read.");
}

SettingsStore::~SettingsStore() = default;

std::optional<std::string> SettingsStore::readText(const std::string& name) const {
    const QVariant value = m_settings->value(settingName(name));
    if (m_settings->status() != QSettings::NoError)
        throw codecs::Error("The settings file " + m_file.string() + " cannot be read.");
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString)
        throw codecs::Error("The setting " + name + " is not text.");
    return value.toString().toStdString();
}

void SettingsStore::writeText(const std::string& name, const std::string& value) {
    m_settings->setValue(settingName(name), QString::fromStdString(value));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw codecs::Error("The setting " + name + " cannot be written to " + m_file.string() +
                            ".");
}

}  // namespace tessellor::platform
