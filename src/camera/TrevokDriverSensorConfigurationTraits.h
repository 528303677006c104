// Names the property set of the sensor description that a camera reports.
#ifndef TREVOKDRIVERSENSORCONFIGURATIONTRAITS_H
#define TREVOKDRIVERSENSORCONFIGURATIONTRAITS_H

struct TrevokDriverSensorConfigurationTraits
{
    static const char* name() { return "TrevokDriverSensorConfiguration"; }
};

#endif
