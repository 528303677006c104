#include "TrevokDriverBackgroundSubtractPreprocessor.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverIProcessingContext.h"

TrevokDriverBackgroundSubtractPreprocessor::TrevokDriverBackgroundSubtractPreprocessor(int cameraNumber)
    : m_cameraNumber(cameraNumber)
{
}

void TrevokDriverBackgroundSubtractPreprocessor::setUp(const TrevokDriverIProcessingContext&, int)
{
}

void TrevokDriverBackgroundSubtractPreprocessor::refresh(const TrevokDriverIProcessingContext& context)
{
    m_background = context.cameraBackground(m_cameraNumber);
}

void TrevokDriverBackgroundSubtractPreprocessor::process(TrevokDriverResult& scan)
{
    if (m_background.empty())
        return;
    TrevokDriverResult::Values& data = scan.values();
    TREVOK_ASSERT(m_background.size() == data.size());
    const TrevokDriverResult::Value* background = m_background.data();
    for (TrevokDriverResult::Value& value : data)
        value -= *background++;
}
