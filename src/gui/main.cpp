/*
 * Creates the Qt application object and then restores the saved accounts through the account
 * manager.
 */
#include "accountmanager.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TWC::AccountManager::instance()->restore();
    return 0;
}
