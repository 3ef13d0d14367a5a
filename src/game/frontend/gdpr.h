#pragma once
// The advertising-consent screen: fills its texts in the player's language and
// records the answer of its Yes, No, Close and privacy-policy buttons.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel {
class ScreenText;
}

namespace kel::game {

class GDPR : public Behaviour {
    KEL_METHODS(GDPR)
public:
    std::string escena;
    std::string URL;
    std::string app;      // the game's name in the English texts
    std::string app_esp;  // and in the Spanish ones
    Ref<Object> mainPanel, yesPanel, noPanel;
    Ref<ScreenText> titulo, mainText, mainText2, tex_yex, tex_no;

    void start() override;
    void onYesClick();
    void onNoClick();
    void onCloseClick();
    void onPLClick();

    static void describe_methods(MethodTable& t);

private:
    void answer(int personalised);
    void leave();
};

}  // namespace kel::game
