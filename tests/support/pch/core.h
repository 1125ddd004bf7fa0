// The plain set plus the Qt core classes the tests of the program use.
#pragma once
#include "plain.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
