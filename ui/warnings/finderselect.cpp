/*
 * Starts the reveal script, passing each given value to it as one parameter in order. Integers go
 * through as integer parameters, and every other value goes as the text TextOf makes of it. An
 * object value makes TextOf raise, which stops the run before it completes.
 */
#include "ui/warnings/finderselect.h"

#include "platform/base/runtime/exceptions.h"
#include "platform/base/runtime/thread.h"
#include "platform/base/scriptrun.h"

#include <charconv>
#include <string>

using namespace platform;

namespace {

constexpr int kRevealScript = 168;

/// A value's text form: booleans "True" and "False", numbers in their shortest exact form.
std::string TextOf(const Variant &value)
{
    switch (value.GetKind()) {
    case Variant::Kind::Nil:
        return "";
    case Variant::Kind::Boolean:
        return value.As<bool>() ? "True" : "False";
    case Variant::Kind::Integer:
        return std::to_string(value.As<int64_t>());
    // to_chars without a format gives the shortest text that reads back as the same double, and
    // that text always fits in 32 characters.
    case Variant::Kind::Double: {
        char text[32];
        const auto end = std::to_chars(std::begin(text), std::end(text), value.As<double>()).ptr;
        return std::string(text, end);
    }
    case Variant::Kind::Text:
        return value.As<std::string>();
    case Variant::Kind::Object:
        break;
    }
    // Only an object reaches this line, since every other kind returns above.
    throw TypeMismatchException("the value has no text form to pass to a script");
}

} // namespace

void FinderSelect(const std::vector<Variant> &values)
{
    // An empty list never builds a ScriptRun, so the script runs once without parameters.
    if (values.empty()) {
        RunScript(kRevealScript);
        return;
    }
    ScriptRun run(kRevealScript);
    for (const Variant &value : values) {
        if (value.GetKind() == Variant::Kind::Integer)
            run.AddIntegerParameter(value.As<int64_t>());
        else
            run.AddTextParameter(TextOf(value));
        // A yield after each parameter lets the cooperative threads run while a long list is
        // passed.
        Yield();
    }
    run.Complete();
}
