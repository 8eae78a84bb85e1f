#pragma once
// A test with a configuration folder of its own (XDG_CONFIG_HOME points at it), the preference
// file there, and the user's real pass phrase setting, made in that folder at its first use.
#include "cipher/Cipher.h"
#include "core/Outside.h"
#include "prefstore/plist.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace prefsfiletest {

class ConfigFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_config = m_dir.path() + QStringLiteral("/config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
        // The user's setting is made in this configuration folder (each test has its own).
        ASSERT_FALSE(cipher::UserPassPhrase().isNull()) << cipher::UserPassPhraseError().toStdString();
        rb::outside().passPhrase = nullptr;
    }
    void TearDown() override { rb::resetOutside(); }

    QString file() const { return m_config + QStringLiteral("/Lumbrel Voorkeuren.plist"); }
    // A fresh document on the file as it is on disk now.
    std::shared_ptr<plist> onDisk() const { return std::make_shared<plist>(file()); }

    QTemporaryDir m_dir;
    QString m_config;
};

} // namespace prefsfiletest
