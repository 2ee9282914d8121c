/*
 * Drives a control through a small test class and checks dispatch ids, property hooks, the saved
 * bag and the window's enabled state. A property set by id goes through conversion, the member,
 * its hook and a repaint of the site, while Load and Save go through DoPropExchange and touch the
 * members directly. The tests tell the two paths apart by the size hook's effect on the value and
 * by a site that counts repaints.
 */
#include "control.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zelm::controls;

// A small control: its exchange order differs from its dispatch order, one
// property has a hook of its own, and one method reads a property.
class Gadget : public Control {
public:
    static const ClassDescriptor &Descriptor();
    // The reset belongs in this constructor's body: during the base constructor a virtual
    // DoPropExchange would not yet reach this class. It replaces the zeros below with the exchange
    // defaults, so a fresh gadget has size 21.
    Gadget() : Control(Descriptor()) { ResetState(); }

    void OnDraw(Canvas &, const Rect &) override {}
    void OnSizeChanged() {
        // Only even sizes move (8 becomes 9, 9 stays), so an even size left in place shows that
        // the hook did not run.
        if (size_ % 2 == 0) ++size_;
        OnPropertyChanged();
    }

    int32_t size_ = 0;
    double scale_ = 0;
    std::string label_;
    // An int32_t rather than a bool because PropExchange::Bool takes a reference to that type.
    int32_t visible_ = 0;
    int exchanges_ = 0;

protected:
    void DoPropExchange(PropExchange &px) override {
        px.Version(0x00010000);
        ExchangeStockProps(px);
        px.String("Label", label_, "Gadget");
        px.Long("Size", size_, 21);
        px.Double("Scale", scale_, 1.5);
        px.Bool("Visible", visible_, true);
        ++exchanges_;  // what runs after the exchange, loading or saving
    }
};

const ClassDescriptor &Gadget::Descriptor() {
    // Built on the first call and shared by all gadgets. The list order sets the dispatch ids,
    // Size 1 through Twice 5, so an entry inserted in the middle shifts the ids after it.
    static const ClassDescriptor descriptor{
        "{00000000-0000-0000-0000-000000000001}",
        "TEST.Gadget.1",
        "Gadget Control",
        {},
        {LongProperty<Gadget>("Size", &Gadget::size_, &Gadget::OnSizeChanged),
         DoubleProperty<Gadget>("Scale", &Gadget::scale_), StringProperty<Gadget>("Label", &Gadget::label_),
         BoolProperty<Gadget>("Visible", &Gadget::visible_),
         Method<Gadget>("Twice", ValueType::Long,
                        [](Gadget &g, const std::vector<Value> &args) -> std::optional<Value> {
                            if (args.size() != 1 || !args[0].ToLong()) return std::nullopt;
                            // With size 21, an argument of 2.5 rounds to the even 2 and gives 2 *
                            // 2 + 21 = 25.
                            return Value::Long(2 * *args[0].ToLong() + g.size_);
                        })},
        true,
        [] { return std::make_unique<Gadget>(); },
    };
    return descriptor;
}

struct CountingSite : ControlSite {
    void Invalidate() override { ++invalidations; }
    int invalidations = 0;
};

TEST(Control, DispatchIdsArePositionsAndStockIdsAreStandard) {
    Gadget g;
    EXPECT_EQ(g.DispIdOf("Size"), 1);
    EXPECT_EQ(g.DispIdOf("Visible"), 4);
    EXPECT_EQ(g.DispIdOf("Twice"), 5);
    EXPECT_EQ(g.DispIdOf("Enabled"), kDispIdEnabled);
    EXPECT_FALSE(g.DispIdOf("Nothing"));
    EXPECT_EQ(g.GetProperty(1), Value::Long(21));
    EXPECT_FALSE(g.GetProperty(5)) << "a method is no property";
    EXPECT_EQ(g.Invoke(5, {Value::Double(2.5)}), Value::Long(25));
    // Id 1 is a property, so it cannot be invoked, just as the method's id cannot be read above.
    EXPECT_FALSE(g.Invoke(1, {}));
}

TEST(Control, SettingAPropertyRunsItsHook) {
    Gadget g;
    CountingSite site;
    g.SetSite(&site);
    ASSERT_FALSE(g.modified());
    EXPECT_TRUE(g.SetProperty(1, Value::Double(7.5)));  // 8, then the hook makes it odd
    EXPECT_EQ(g.size_, 9);
    EXPECT_TRUE(g.modified());
    EXPECT_EQ(site.invalidations, 1);
    // Scale has no hook of its own, yet setting it still repaints, and the long arrives as a
    // double.
    EXPECT_TRUE(g.SetProperty(2, Value::Long(-2)));
    EXPECT_EQ(g.scale_, -2.0);
    EXPECT_EQ(site.invalidations, 2);
    // Text that is no number does not become a long, and no property has id 9; neither attempt may
    // repaint.
    EXPECT_FALSE(g.SetProperty(1, Value::String("big")));
    EXPECT_FALSE(g.SetProperty(9, Value::Long(1)));
    EXPECT_EQ(site.invalidations, 2);
    EXPECT_TRUE(g.SetProperty(kDispIdEnabled, Value::Bool(false)));
    EXPECT_FALSE(g.window_enabled());
}

TEST(Control, SavedBagHoldsVersionStockThenOwnInExchangeOrder) {
    Gadget g;
    // Enabled comes from ExchangeStockProps, called between the version and the first own
    // property. Label precedes Size although Size has the lower dispatch id.
    EXPECT_EQ(g.Save().ToText(),
              "long _Version 65536\nbool Enabled 1\nstring Label \"Gadget\"\nlong Size 21\n"
              "double Scale 1.5\nbool Visible 1\n");
}

TEST(Control, LoadingBypassesHooksAndDefaultsWhatIsMissing) {
    Gadget g;
    CountingSite site;
    g.SetSite(&site);
    // Label is missing and Scale does not convert to a double, so both must fall back to their
    // defaults.
    PropertyBag bag;
    bag.Set("Size", Value::Long(20));
    bag.Set("Enabled", Value::Bool(false));
    bag.Set("Scale", Value::String("not a number"));
    // Compared as a difference, so exchanges run during construction do not matter.
    const int before = g.exchanges_;
    g.Load(bag);
    EXPECT_EQ(g.size_, 20) << "the size hook would have made it odd";
    EXPECT_EQ(g.scale_, 1.5);
    EXPECT_EQ(g.label_, "Gadget");
    EXPECT_FALSE(g.window_enabled());
    EXPECT_EQ(site.invalidations, 0);
    EXPECT_FALSE(g.modified());
    EXPECT_EQ(g.exchanges_, before + 1);
    g.Save();
    EXPECT_EQ(g.exchanges_, before + 2);
}

// Errors grey a control's window and their end gives back only what they
// took; neither is a setting of the control's: a save keeps the Enabled
// property as set, and a window set disabled stays so when an error ends.
TEST(Control, TheWindowIsEnabledOnlyWhileSetSoAndFreeOfErrors) {
    // The steps run in order on a fresh gadget; `window` is the resulting window state and `saved`
    // the Enabled property, which differ while an error holds.
    struct Case {
        const char *name;
        std::vector<std::function<void(Gadget &)>> steps;
        bool window;
        bool saved;
    };
    const auto set = [](bool enabled) {
        // ASSERT_TRUE leaves only this inner lambda, so the later steps of the case still run
        // after a failure.
        return [enabled](Gadget &g) { ASSERT_TRUE(g.SetProperty(kDispIdEnabled, Value::Bool(enabled))); };
    };
    const auto error = [](bool holds) { return [holds](Gadget &g) { g.SetErrorDisabled(holds); }; };
    const Case table[] = {
        {"greyed by an error", {error(true)}, false, true},
        {"set disabled, then a connection ends no error", {set(false), error(false)}, false, false},
        {"set disabled, greyed, the error ends", {set(false), error(true), error(false)}, false, false},
        {"greyed, set disabled, the error ends", {error(true), set(false), error(false)}, false, false},
        {"set enabled, then greyed by an error", {set(true), error(true)}, false, true},
        {"greyed, set enabled", {error(true), set(true)}, false, true},
        {"set disabled, greyed, set enabled, the error ends", {set(false), error(true), set(true), error(false)},
         true, true},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        Gadget g;
        for (const auto &step : c.steps) step(g);
        EXPECT_EQ(g.window_enabled(), c.window);
        EXPECT_EQ(g.GetProperty(kDispIdEnabled), Value::Bool(c.saved));
        const PropertyBag saved = g.Save();
        // Ends the test here on a missing entry, because the next line dereferences the pointer.
        ASSERT_NE(saved.Find("Enabled"), nullptr);
        EXPECT_EQ(*saved.Find("Enabled"), Value::Bool(c.saved));
        // The error is not in the bag, so a control greyed only by an error opens enabled.
        Gadget loaded;
        loaded.Load(saved);
        EXPECT_EQ(loaded.window_enabled(), c.saved) << "opened again";
    }
}

}  // namespace
