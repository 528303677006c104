/*
 * Splits a command's arguments into options and plain words in one left-to-right pass. Each option
 * name is checked against the caller's sets of valued options and flags, and TrevokUsageError is
 * thrown for an unknown name, a flag given a value, or a valued option with no value.
 */
#include "TrevokCommandLine.h"

#include "TrevokUsageError.h"

namespace {

// "-x" and "--x" are options; "-" alone (standard input, by custom) is a word.
bool looksLikeOption(const std::string& argument)
{
    // "-" has size 1, so it stays a word; "-5" counts as an option.
    return argument.size() > 1 && argument[0] == '-';
}

} // namespace

TrevokCommandLine::TrevokCommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                                     const std::set<std::string>& flags)
{
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!looksLikeOption(argument)) {
            m_words.push_back(argument);
            continue;
        }
        const size_t equals = argument.find('=');
        // With no '=' the position is npos and substr keeps the whole argument, so "--scans=3" and
        // "--scans" both give "--scans".
        const std::string name = argument.substr(0, equals);
        if (flags.count(name)) {
            if (equals != std::string::npos)
                throw TrevokUsageError(name + " takes no value");
            m_options.push_back({name, ""});
        } else if (!valued.count(name)) {
            throw TrevokUsageError("unknown option '" + name + "'");
        } else if (equals != std::string::npos) {
            m_options.push_back({name, argument.substr(equals + 1)});
        } else if (index + 1 < arguments.size()) {
            // The ++index takes the next argument as the value, so the loop does not read it again
            // as a word or option.
            m_options.push_back({name, arguments[++index]});
        } else {
            throw TrevokUsageError(name + " needs a value");
        }
    }
}
