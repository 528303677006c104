// The arguments of one command: options in the order given, "--name VALUE"
// or "--name=VALUE" for those that take a value, "--name" for flags, and
// the words that are no option. Anything else throws TrevokUsageError.
#ifndef TREVOKCOMMANDLINE_H
#define TREVOKCOMMANDLINE_H

#include <set>
#include <string>
#include <vector>

class TrevokCommandLine
{
public:
    struct Option
    {
        std::string name; // with its dashes, e.g. "--scans"
        std::string value; // empty for a flag
    };

    // `valued` names the options that take a value, `flags` those that take
    // none. A value is the next argument whatever it looks like, so that
    // "--integration-time -1" reads -1.
    TrevokCommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                      const std::set<std::string>& flags);

    const std::vector<Option>& options() const { return m_options; }
    const std::vector<std::string>& words() const { return m_words; }

private:
    std::vector<Option> m_options;
    std::vector<std::string> m_words;
};

#endif
