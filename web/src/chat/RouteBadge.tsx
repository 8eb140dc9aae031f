import type { Route, RouteTier } from "../domain";

const tierLabels: Record<RouteTier, string> = { local: "Local", provider: "Connected account" };

export function routeText(route: Route): string {
  return `${tierLabels[route.tier] ?? route.tier} · ${route.locationLabel}`;
}

export function RouteBadge({ route }: { route: Route }) {
  return (
    <span className="vk-route">
      <span className="vk-route-dot" />
      {routeText(route)}
    </span>
  );
}
