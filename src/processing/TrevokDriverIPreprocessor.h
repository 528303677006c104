// A transformation of one camera scan, in place, before calculations see it.
// Set up once after the script is read, refreshed before every run with what
// it takes from the document, then applied to every scan of the run on the
// thread that delivers the scans.
#ifndef TREVOKDRIVERIPREPROCESSOR_H
#define TREVOKDRIVERIPREPROCESSOR_H

class TrevokDriverIProcessingContext;
class TrevokDriverResult;

class TrevokDriverIPreprocessor
{
public:
    virtual ~TrevokDriverIPreprocessor() = default;

    virtual void setUp(const TrevokDriverIProcessingContext& context, int cameraNumber) = 0;
    virtual void process(TrevokDriverResult& scan) = 0;
    virtual void refresh(const TrevokDriverIProcessingContext& context) = 0;
};

#endif
