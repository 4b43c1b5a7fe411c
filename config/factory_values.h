#pragma once
// Factory values (default account key, factory account) live in the system's "factory.ini" (beside the
// program, else /etc/qorin-office/; folders.h), with a copy in the data folder taking precedence, so that
// no account or password is built into the program.
#include <QString>

// The value of `key` in `section`; empty when neither file has it.
QString FactoryValue(const QString& section, const QString& key);
