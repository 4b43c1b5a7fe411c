#pragma once
// The lines that open every run in the event log: the instance banner, the machine's network
// addresses, operating system, memory and disk figures, and the settings that were read.
#include "config/config_model.h"

#include <QHostAddress>
#include <QStringList>

namespace startup_report {

QStringList InstanceBanner(const QString& versionText);

// The machine's addresses, as the IP address lines (or the missing-network error) report them.
QStringList LocalAddresses();
// The addresses that count as a network of their own, as text: loopback and IPv6 link-local addresses
// (every IPv6 interface has one) do not, or an ordinary one-network machine would look like several.
QStringList NetworkAddresses(const QList<QHostAddress>& addresses);
QStringList NetworkLines(const QStringList& addresses);

QString OsVersionLine();
QStringList MemoryLines();
QStringList DiskLines(const QString& path);

// The "INI FILE: " lines of the values read, or the first-run line. Never shows a password.
QStringList SettingsLines(const TConfig& config);

} // namespace startup_report
