// Build step: writes the system template and letter sets (databases and files) from their text
// sources. Usage: BuildSystemSets <resource source folder> <output folder>
#include "Business/Data/SystemSets.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: BuildSystemSets <resource folder> <output folder>\n";
        return 2;
    }
    try {
        systemsets::BuildTemplates(argv[1], argv[2]);
        systemsets::BuildLetters(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "BuildSystemSets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
