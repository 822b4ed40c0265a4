/*
 * Hands the command line to the updater application and returns its status.
 */
#include "updatemanager/src/updater/UpdaterApp.h"

int main(int argc, char* argv[])
{
    return Kestrova::Updater::JUCEUpdaterApplication::Main(argc, argv);
}
