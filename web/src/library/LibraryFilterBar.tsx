// The filters over the poster grid with their counts, and under the genres
// filter the facet row: "all", then one menu of values per facet category.
import { AppIcon } from "../ui/AppIcon";
import type { Facet, FacetSelection } from "./library-groups";
import { FILTERS, type ListingView } from "./library-listing";
import type { LibrarySession } from "./library-session";

export function LibraryFilterBar({ session, view }: { session: LibrarySession; view: ListingView }) {
  const { listing } = session;
  const { filter, facetOpen } = listing;
  return (
    <>
      <nav class="library-filter-bar media-nav-shell media-nav-items" aria-label="影库筛选">
        {FILTERS.map((item) => {
          const count = view.counts.get(item.id) ?? 0;
          const classes = ["library-filter-button", "media-nav-item"];
          if (filter === item.id) classes.push("is-active");
          if (item.id === "genres") classes.push("is-type-filter");
          const label = (
            <>
              <span>{item.label}</span>
              {count > 0 ? <span class="library-filter-count">{count}</span> : null}
            </>
          );
          return (
            <button
              type="button"
              key={item.id}
              class={classes.join(" ")}
              aria-expanded={item.id === "genres" ? facetOpen : undefined}
              onClick={() => session.chooseFilter(item.id)}
            >
              {item.id === "genres" ? <span class="library-filter-type">{label}</span> : label}
            </button>
          );
        })}
      </nav>
      {filter === "genres" && facetOpen ? (
        <div class="library-facet-filter" role="group" aria-label="按类型筛选">
          <button
            type="button"
            class={`library-facet-all${listing.facet ? "" : " is-selected"}`}
            onClick={() => listing.chooseFacet(null)}
          >
            全部类型
          </button>
          {view.facets.map((item) => (
            <FacetSlot key={item.id} item={item} session={session} />
          ))}
        </div>
      ) : null}
    </>
  );
}

function FacetSlot({ item, session }: { item: Facet; session: LibrarySession }) {
  const { listing } = session;
  const { facet, facetMenu } = listing;
  const classes = ["library-facet-category"];
  if (facet?.category === item.id) classes.push("is-selected");
  if (facetMenu === item.id) classes.push("is-open");
  const choose = (value: string) => listing.chooseFacet({ category: item.id, value } satisfies FacetSelection);
  return (
    <div class="library-facet-slot">
      <button
        type="button"
        class={classes.join(" ")}
        aria-expanded={facetMenu === item.id}
        aria-controls={`library-facet-menu-${item.id}`}
        onClick={() => listing.toggleFacetMenu(item.id)}
      >
        <span>{item.label}</span>
        {facet?.category === item.id ? <strong>{facet.value}</strong> : null}
        <AppIcon name="chevron-down" size={14} />
      </button>
      {facetMenu === item.id ? (
        <div class="library-facet-menu" id={`library-facet-menu-${item.id}`}>
          <div class="library-facet-menu-head">
            <strong>{item.label}</strong>
            <span>{`${item.options.length} 个选项`}</span>
          </div>
          <ul role="listbox" aria-label={`选择${item.label}`}>
            {item.options.map((option) => {
              const selected = facet?.category === item.id && facet.value === option.value;
              return (
                <li
                  key={option.value}
                  role="option"
                  aria-selected={selected}
                  tabIndex={0}
                  class={selected ? "is-selected" : undefined}
                  onClick={() => choose(option.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" || event.key === " ") {
                      event.preventDefault();
                      choose(option.value);
                    }
                  }}
                >
                  <span>{option.value}</span>
                  <span class="library-facet-count">{option.count}</span>
                </li>
              );
            })}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
